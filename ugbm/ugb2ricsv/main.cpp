// The export tool ugb2ricsv: opens the database folder "db\ugb" beside the executable, checks
// that its field sizes fit the export's buffers, begins a writable transaction, exports every
// file record as CSV into the dated folder ricsv_YYYY_MM_DD_hh_mm_ss beside "db" and commits.
//
// Command line: ugb2ricsv [-n rows] [-o mode] [-p]
//   -n rows  rows per CSV file (default 5000; 0, or a text atoi cannot read, for one file)
//   -o mode  row filter: 1 files with attributes and a comment, 2 with attributes, 3 with a
//            comment, anything else every file (default 0)
//   -p       leave the path column empty
// Other options are ignored; the options end at the first word that is no option, or at "--".
//
//   ends                                                  prints                  exit code
//   the database cannot be opened                         kOpenFailed             -1
//   a field size is beyond the export's buffers           kUnsupported            -1
//   no writable transaction within 30000 ms               kTimeout                -1
//   the output folder cannot be created                   kCreateFailed           -1
//   a file (no folder) has the output folder's name       kExists, kRemoveFirst   -1
//   the export fails                                      kExportFailed           -1
//   a database call fails with an exception               kDatabaseError          -1
//   done (committed)                                      kDone                    0
// Each way out waits for one character of standard input (Enter at a console) after its
// message. On a failure the transaction, when one runs, is rolled back; the output folder and
// the CSV files written so far stay.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "platform/gls/gls.h"
#include "platform/win32/win32.h"
#include "ugbm/database/ugb.h"
#include "ugbm/storage/key_order.h"
#include "ugbm/ugb2ricsv/csv_writer.h"
#include "ugbm/ugb2ricsv/file_path.h"
#include "ugbm/ugb2ricsv/gls_library.h"
#include "ugbm/ugb2ricsv/messages.h"
#include "ugbm/ugb2ricsv/options.h"
#include "ugbm/ugb2ricsv/progress.h"

// The kit runs around every other static object of the program: the engine's block size
// (g_AllocationGranularity) and everything else with ordinary static initialisation is built in
// an unspecified order across files, but objects of a lower init_priority are built before all
// of them on both targets, and destroyed after them (and after the objects built on first use,
// such as the dustbox cleaner).
ugbm::CGlsLibrary g_GlsLibrary __attribute__((init_priority(200)));

namespace ugbm {
namespace {

// The longest path field the export accepts (the other sizes are the CSV writer's buffers).
constexpr u32 kMaxPathSize = 261;
// How long the tool waits for other programs to let go of the database.
constexpr u32 kTimeoutMs = 30000;

// Prints a message, waits for one character of standard input and answers the exit code.
int Finish(int code, const char* message, const char* argument = nullptr) {
  printf(message, argument ? argument : "");
  fflush(stdout);
  getchar();
  return code;
}

bool IsAbsolute(const CFilePath& path) {
  if (path.IsEmpty()) return false;
  const CIString& first = path.GetComponents().front();
  return (first.size() >= 2 && first[1] == ':') || first.compare(0, 2, "\\\\") == 0;
}

// Makes a relative root (the empty one of a bare program name included) absolute below the
// current folder. The database's guard is named by the folder's text, so one database must
// always be named by one text, however the tool was started.
bool MakeAbsolute(CFilePath* root) {
  if (IsAbsolute(*root)) return true;
  DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return false;
  std::vector<char> buffer(size + 1);
  DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return false;
  CFilePath absolute(buffer.data(), '\\');
  if (!IsAbsolute(absolute)) return false;
  if (!root->IsEmpty() && absolute.Append(root->GetText()) != 0) return false;
  *root = absolute;
  return true;
}

// The dated output folder's name: root \ "ricsv_YYYY_MM_DD_hh_mm_ss" in local time.
GlsString OutputFolderName(const CFilePath& root) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  GlsString name = (root / "ricsv_").ToString();
  name += GlsString::FromInteger(now.wYear, 0);
  const int parts[] = {now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  for (int part : parts) {
    name += "_";
    name += GlsString::FromInteger(part, 2);
  }
  return name;
}

int Run(int argc, char** argv) {
  GlsString program(argc > 0 ? argv[0] : nullptr);
  CFilePath root(program.GetDirectory(), '\\');
  CUGB database;
  if (!MakeAbsolute(&root) ||
      database.Open((root / "db\\ugb").GetText(), &GUID_KEYORDER_NOCASE, nullptr) != 0)
    return Finish(-1, messages::kOpenFailed);

  bool supported = true;
  if (database.GetAttNameSize() > CCsvWriter::kAttNameSize) supported = false;
  if (database.GetPathSize() > kMaxPathSize) supported = false;
  if (database.GetHashSize() != CCsvWriter::kHashSize) supported = false;
  if (database.GetCommentSize() > CCsvWriter::kCommentSize) supported = false;
  if (!supported) return Finish(-1, messages::kUnsupported);

  if (database.Begin(1, kTimeoutMs) == 0) return Finish(-1, messages::kTimeout);

  int rowsPerFile = 5000;
  int mode = CSVF_ALL;
  bool omitPath = false;
  for (int option; (option = options::getopt(argc, argv, "n:po:")) != -1;) {
    if (option == 'n')
      rowsPerFile = atoi(options::optarg);
    else if (option == 'o')
      mode = atoi(options::optarg);
    else if (option == 'p')
      omitPath = true;
  }

  GlsString folder = OutputFolderName(root);
  CreateDirectoryA(folder, nullptr);
  DWORD attributes = GetFileAttributesA(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!CreateDirectoryA(folder, nullptr)) return Finish(-1, messages::kCreateFailed, folder);
  } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    printf(messages::kExists, static_cast<const char*>(folder));
    return Finish(-1, messages::kRemoveFirst, folder);
  }

  int counter = 1;
  if (database.ExportCsv(folder, mode, static_cast<u32>(rowsPerFile), omitPath, ShowProgress,
                         &counter) != 0)
    return Finish(-1, messages::kExportFailed);

  database.End(1);
  database.Close();
  return Finish(0, messages::kDone);
}

}  // namespace
}  // namespace ugbm

int main(int argc, char** argv) {
  // Nothing leaves main: an exception of a database call has destroyed the database object
  // (rolling back a transaction still open) by the time it is caught here.
  try {
    return ugbm::Run(argc, argv);
  } catch (...) {
    return ugbm::Finish(-1, ugbm::messages::kDatabaseError);
  }
}
