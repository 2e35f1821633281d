// Helper process for the export tool's tests: holds a database writable from a process of its
// own.
//
//   hold_database_child FOLDER READY RELEASE   opens the database folder FOLDER, begins a
//                                              writable transaction, writes the file READY,
//                                              waits until the file RELEASE exists, rolls back
// Exit code 0 after a hold, 2 when the database cannot be opened, 3 when no transaction begins.
#include "platform/win32/win32.h"
#include "ugbm/database/ugb.h"

namespace {

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  ugbm::CUGB database;
  if (database.Open(argv[1], &ugbm::GUID_KEYORDER_NOCASE, nullptr) != 0) return 2;
  if (database.Begin(1, 30000) != 1) return 3;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  while (!Exists(argv[3])) Sleep(10);
  database.End(0);
  return 0;
}
