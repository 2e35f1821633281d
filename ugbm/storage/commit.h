// Ending a transaction log: rolling it forward (commit) or back.
//
// Both take the transaction folder T and work on T\log alone (its layout is described in
// transaction_log.h); they keep no state between calls and need no running transaction. The
// marker T\log\commit decides which one a recovery runs: with it the log is committed and is
// rolled forward, without it the log is rolled back. Both can be interrupted at any point, by a
// throw or by a crash, and run again over what is left: what was done stays done, the log stays
// in place with the marker it had, and the second run finishes the work with the same result.
//
// REQUIRES (of every function here): the caller holds T's guard exclusively, and no file of the
// transaction is open any more, so every logged file has written its final "size".
#pragma once

#include "ugbm/types.h"

namespace ugbm {

class CPath;

// Commits the log of T: creates the "commit" marker (an existing one stays), gives every logged
// file its new length and its logged blocks, then discards the log into T\dustbox.
void RollForward(const CPath& root);

// Undoes the log of T: discards every item the transaction created, moves every item it removed
// back to its former path, then discards the log into T\dustbox. Target files were never written,
// so dropping the log drops their changes.
void RollBack(const CPath& root);

// Steps of the two, each safe to run again after an interruption.

// Makes every file of the key folders of T\log\files (their "path", "size" and block files) and
// every file listed in "clist" durable, with every name change made so far.
void MakeLogDurable(const CPath& root);

// Applies every key folder of T\log\files to its target file.
void ApplyLoggedFiles(const CPath& root);

// Gives the target file the length in the key folder's "size" and copies the key folder's block
// files into it, then makes the target durable. A block file whose name is not a decimal number throws boost::bad_lexical_cast.
void ApplyLoggedFile(const CPath& keyFolder, const char* targetPath);

// Discards into T\dustbox every item listed in T\log\clist that exists, in the order of the list,
// then deletes "clist", so that a later run does not take items that have been restored meanwhile
// for created ones.
void DiscardCreated(const CPath& root);

// Moves the item of every complete entry of T\log\dugout back to its former path. Entries whose
// former folder is missing wait until that folder comes back; what is still waiting at the end
// gets its missing folders created and is moved then. A missing "dugout" means nothing was removed.
void RestoreDugout(const CPath& root);

}  // namespace ugbm
