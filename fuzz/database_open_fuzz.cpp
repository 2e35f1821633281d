// Fuzz target: a damaged database folder recognised, opened and begun.
//
// Input: database_fuzz.h (a database folder's archive, then operation bytes). The folder's
// "libid" and "ugbinfo" are checked (IsDatabaseFolder, ReadInfoVersion), the database is opened
// with the path order its "ugbinfo" names (or, with bit 0 of the first operation byte, the no-case
// order the export tool asks for), and then transactions run: read-only, writable ended with or
// without commit (bit 1), and read-only again over what the writable one left, each begun with a
// short timeout; the database is closed at the end. A failure the database refuses (a DBR_ result
// or its exception) is no finding, and neither is a refused Begin; a walk that does not end is.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fuzz/database_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "ugbm/database/ugb.h"
#include "ugbm/exception.h"

namespace {

// Begins a transaction and ends it; false when it could not be begun or failed.
bool RunTransaction(ugbm::CUGB& database, int writable, int commit) {
  try {
    if (database.Begin(writable, 10) != 1) return false;
    database.GetPathSize();
    database.End(commit);
    return true;
  } catch (const ugbm::CException&) {
    try {
      database.End(0);
    } catch (const ugbm::CException&) {
    }
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = ugbm::fuzz::SplitInput(data, size, 2);
  if (!ugbm::fuzz::UnpackDatabase(parts[0])) abort();
  ugbm::fuzz::COpReader ops(parts[1]);
  const uint8_t flags = ops.Byte();
  const std::string& folder = ugbm::fuzz::DatabaseFolder();

  ugbm::IsDatabaseFolder(folder.c_str());
  ugbm::ReadInfoVersion(folder.c_str());
  const ugbm::CGuid order =
      (flags & 1) != 0 ? ugbm::GUID_KEYORDER_NOCASE : ugbm::fuzz::InfoPathOrder();
  {
    ugbm::CUGB database;
    if (database.Open(folder.c_str(), &order, nullptr) == ugbm::DBR_OK) {
      database.GetPathSize();
      database.GetCommentSize();
      database.GetHashSize();
      database.GetAttNameSize();
      RunTransaction(database, 0, 0);
      RunTransaction(database, 1, (flags & 2) != 0);
      RunTransaction(database, 0, 0);
      database.Close();
    }
  }
  ugbm::fuzz::CheckNothingOutside({});
  return 0;
}
