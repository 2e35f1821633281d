// Fuzz target: a whole CSV export over a damaged database.
//
// Input: database_fuzz.h (a database folder's archive, then operation bytes). The first
// operation byte sets the export: bits 0-1 the row filter (CSVF_...), bit 2 an empty path column,
// bits 3-5 the rows per file (0 for one file); with bit 6 set, the next byte is the call of the
// progress callback that answers 0 and so stops the export. The database is opened as the export
// tool opens it (the no-case path order), a writable transaction begun, CUGB::ExportCsv run into
// the folder "out" beside the database folder, and the transaction ended with commit, as the tool
// ends it (without commit when the export threw). Afterwards every file below the process's own
// folder lies in the database folder or in "out", every file in "out" is named as the export
// names its files, and the current folder holds no CSV file that was not there before; anything
// else aborts (a finding). A refused open or begin, a failed export or an exception of the
// database is no finding.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz/database_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "platform/win32/win32.h"
#include "ugbm/database/ugb.h"
#include "ugbm/exception.h"
#include "ugbm/storage/key_order.h"

namespace {

struct PROGRESS {
  int nCalls;
  int nStopAt;  // the call that answers 0; -1 never
};

int Progress(int* user, int total) {
  PROGRESS* progress = reinterpret_cast<PROGRESS*>(user);
  return progress->nCalls++ == progress->nStopAt ? 0 : 1;
}

// The CSV files of the current folder.
std::set<std::string> CurrentCsvFiles() {
  std::set<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA("*.csv", &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return names;
}

// "ri_" and five digits or more, then ".csv".
bool IsCsvName(const std::string& name) {
  if (name.size() < 12 || name.compare(0, 3, "ri_") != 0) return false;
  if (name.compare(name.size() - 4, 4, ".csv") != 0) return false;
  for (size_t i = 3; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> csvBefore = CurrentCsvFiles();
  static const std::string output = ugbm::fuzz::OwnFolder() + "\\out";
  std::vector<std::string> parts = ugbm::fuzz::SplitInput(data, size, 2);
  if (!ugbm::fuzz::UnpackDatabase(parts[0])) abort();
  if (!ugbm::fuzz::RemoveTree(output) || !CreateDirectoryA(output.c_str(), nullptr)) abort();
  ugbm::fuzz::COpReader ops(parts[1]);
  const uint8_t flags = ops.Byte();
  PROGRESS progress = {0, (flags & 0x40) != 0 ? ops.Byte() : -1};

  {
    ugbm::CUGB database;
    if (database.Open(ugbm::fuzz::DatabaseFolder().c_str(), &ugbm::GUID_KEYORDER_NOCASE,
                      nullptr) == ugbm::DBR_OK) {
      try {
        if (database.Begin(1, 10) == 1) {
          int commit = 1;
          try {
            database.ExportCsv(output.c_str(), flags & 3, (flags >> 3) & 7, (flags & 4) != 0,
                               Progress, reinterpret_cast<int*>(&progress));
          } catch (const ugbm::CException&) {
            commit = 0;
          }
          database.End(commit);
        }
      } catch (const ugbm::CException&) {
      }
      database.Close();
    }
  }

  ugbm::fuzz::CheckNothingOutside({"out"});
  for (const auto& item : ugbm::fuzz::Snapshot(output)) {
    if (!IsCsvName(item.first)) {
      fprintf(stderr, "unexpected file in the output folder: %s\n", item.first.c_str());
      abort();
    }
  }
  if (CurrentCsvFiles() != csvBefore) {
    fprintf(stderr, "a CSV file appeared in the current folder\n");
    abort();
  }
  return 0;
}
