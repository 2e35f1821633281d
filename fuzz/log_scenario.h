// The small transaction whose interrupted logs seed the log target.
//
// A scenario folder X holds the transaction folder X\T (with its "dustbox") and X\data with a
// few files and a folder. The transaction writes into one file across two blocks and shrinks
// another, creates a file and a folder with a file in it, removes a file, and removes a file and
// then its folder; every kind of record the log has is made.
#pragma once

#include <string>

#include "ugbm/storage/transaction.h"

namespace ugbm {
namespace fuzz {

// Builds X (whose parent exists; X must not) in the state before the transaction.
void MakeLogScenario(const std::string& folder);

// The transaction's changes, made through the writable context of X\T.
void ChangeLogScenario(CTransaction::IContext* context, const std::string& folder);

}  // namespace fuzz
}  // namespace ugbm
