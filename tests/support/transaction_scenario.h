// One writable transaction that touches every kind of change the log knows, for the crash tests.
//
// A scenario folder X holds the transaction folder X\T (with its "dustbox") and X\data: a record
// file "rec" spanning several blocks, a B+ tree "tree" with small node orders, and plain files
// and folders. The transaction changes records across the file, adds records into freed ids and
// past the end, inserts into the tree until nodes split and erases until they merge, creates
// files and folders, removes existing ones (a file and later its folder too), creates and removes
// a file, removes a file and creates one at its path again, and rewrites, shrinks and grows
// existing files.
#pragma once

#include <map>
#include <string>

#include "ugbm/storage/transaction.h"

namespace ugbm {
namespace test {

// Builds X (which must not exist) in the state before the transaction.
void MakeScenario(const std::string& folder);

// The transaction's changes, made through the writable context of X\T.
void ChangeScenario(CTransaction::IContext* context, const std::string& folder);

// Checks X\data against the committed state worked out from the changes alone: "" when it
// matches, else a description of the first difference.
std::string CheckScenarioCommitted(const std::string& folder);

// Opens the stores of X\data plainly and checks them: "" when the tree's invariants hold and
// every record of the record file can be read, else a description of the fault.
std::string CheckScenarioStores(const std::string& folder);

// Every file and folder below folder, by relative path: a file's bytes, or "<folder>".
std::map<std::string, std::string> Snapshot(const std::string& folder);

// Copies folder from with everything in it to to (which must not exist).
void CopyTree(const std::string& from, const std::string& to);

}  // namespace test
}  // namespace ugbm
