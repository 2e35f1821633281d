// An invariant checker for attribute databases, run inside a transaction.
#pragma once

#include <map>
#include <set>
#include <string>

#include "ugbm/database/ugb_impl.h"
#include "ugbm/types.h"

namespace ugbm {
namespace test {

// What the checker cannot work out from the records alone: the file-list trees and counts of
// attributes whose history the table of steps makes differ from the files that hold them (a file
// without a path adds an attribute without entering its tree, for instance).
struct CCheckExpectations {
  std::map<u32, std::set<u32>> mapFileLists;  // attribute id -> the files its tree lists
  std::map<u32, u32> mapRefCounts;            // attribute id -> its count
};

// Walks every store of the database whose transaction runs and answers one line per broken
// invariant ("" when all hold). With no view open:
//   - no record of "fileinfo_db", "attinfo_db" or "commentinfo_db" is locked;
//   - "hash_db" holds exactly one key per hash the files carry, naming a file that carries it;
//     the hash's list file lists exactly the other files (none: no file, or a count of 0);
//   - every member's attributes (as a set) and comment equal its master's;
//   - every ordinary attribute's tree lists the files whose resolved list holds it, and its
//     count is that number; an alias counts the records that still store its id;
//   - every comment record belongs to exactly one file, and every file's comment record exists;
//   - "path_db" and "import_db" map exactly the paths of the files to their ids.
std::string CheckDatabase(CUGB::CImpl& db, const CCheckExpectations& expectations = {});

}  // namespace test
}  // namespace ugbm
