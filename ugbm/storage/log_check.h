// The check of a left-over transaction log before its recovery.
//
// A log found after a crash is data read from the disk: it may be damaged, or written by another
// program. Its recovery (RollForward or RollBack, commit.h) moves, cuts and overwrites files by
// the paths the log names, so the log is checked whole before the first change, and a log that
// fails is left alone, for inspection, with nothing changed.
#pragma once

namespace ugbm {

class CPath;

// Throws when the recovery that the log of T asks for (forward with "commit", else back) would
// act outside what a transaction over T can have done, or would stop half-way on what the log
// holds. Changes nothing. The checks, with R the folder that holds T:
//  - every path record that the recovery reads parses, and its text is a path in normal form
//    (the text CPath gives back for it);
//  - no path names T, a folder that holds T, or anything inside T (its "log" and "dustbox");
//  - forward: every key folder of "files" is named by the key of the path its "path" holds; that
//    path lies inside R and names an existing file; its "size" holds 8 bytes; unless the size is
//    0 its "blocks" folder lists block files named by decimal numbers, each of them long enough
//    for the bytes the commit takes from it;
//  - back: every path of "clist" lies inside R; every complete entry of "dugout" (one with
//    "hoge") names a former path that no other entry names, where the roll back can put the item
//    back: nothing is there, or only what the roll back discards as created first, no file stands
//    where it needs a folder, an item restored with a folder before it is not in that folder
//    already, and no item listed before a folder it lies in makes that folder first, as an empty
//    one, in the final pass of the roll back. A former path outside R may be restored (the move
//    never replaces anything).
// Key folders are not read by a roll back, and "clist" and "dugout" are not read by a roll
// forward: each direction checks what it reads. Bytes of blocks, logged sizes and the removed
// items themselves cannot be checked against anything.
// REQUIRES: T\log exists and the caller holds T's guard exclusively.
void CheckLeftOverLog(const CPath& root);

}  // namespace ugbm
