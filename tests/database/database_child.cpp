// Helper process for the database tests: holds or abandons a database's transaction from a
// process of its own.
//
//   hold DB ready release   begins a writable transaction on the transaction folder of DB (as
//                           the database object names it), writes ready, waits for release,
//                           commits
//   crash DB ready          opens DB, begins a writable transaction, renames attribute 1 to
//                           "renamed", merges attribute 2 into it, writes ready and ends the
//                           process without ending the transaction, which leaves its log behind
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "ugbm/database/ugb.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/transaction.h"

namespace {

using ugbm::test::Signal;
using ugbm::test::WaitFor;

int Hold(const char* db, const char* ready, const char* release) {
  ugbm::CTransaction transaction;
  const ugbm::CPath folder = ugbm::CPath(db) / "transaction";
  if (transaction.Open(folder.GetText()) != 0) return 2;
  if (transaction.Begin(1, 0xFFFFFFFF) == nullptr) return 3;
  Signal(ready);
  WaitFor(release);
  transaction.End(1);
  return 0;
}

int Crash(const char* db, const char* ready) {
  ugbm::CUGB database;
  if (database.Open(db, &ugbm::GUID_KEYORDER_NOCASE, nullptr) != 0) return 2;
  if (database.Begin(1, 0xFFFFFFFF) != 1) return 3;
  ugbm::CUGB::IAttInfo* view = database.OpenAttInfo(1, true);
  int renamed = view->SetName("renamed");
  int merged = view->Merge(2);
  database.CloseAttInfo(view);
  if (renamed != 0 || merged != 0) return 4;
  Signal(ready);
  exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "crash") == 0) return Crash(argv[2], argv[3]);
  return 100;
}
