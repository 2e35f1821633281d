// Runs one fixed writable transaction script over a transaction folder and exits 0 without
// ending the transaction, as a process that crashes right after it would. Tests kill it at each
// call that changes the file system and check what the log then holds.
//
//   t_context_child ROOT
//
// ROOT holds "dustbox" and the data folder "data" laid out by the test.
#include <stdio.h>

#include <string>

#include "ugbm/object.h"
#include "ugbm/storage/dustbox.h"
#include "ugbm/storage/t_context.h"

using namespace ugbm;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string root = argv[1];
  const std::string data = root + "\\data\\";
  auto path = [&](const char* name) { return data + name; };
  try {
    CDustbox::GetInstance().Register((root + "\\dustbox").c_str());
    CTContext context(root.c_str(), 1, DestroyObject);
    context.MakeFolder(path("new").c_str());
    context.CreateEmptyFile(path("new\\x").c_str());
    context.CreateEmptyFile(path("old\\made").c_str());
    context.MakeFolder(path("old\\sub\\dir").c_str());
    context.CreateEmptyFile(path("old\\sub\\dir\\y").c_str());
    CTransaction::IFile* file = context.OpenFile(path("edit").c_str(), 1);
    file->Write("changed", 7);
    context.CloseFile(file);
    context.CreateEmptyFile(path("tmp").c_str());
    context.RemoveFile(path("tmp").c_str());
    context.RemoveFile(path("edit").c_str());
    context.RemoveFolder(path("old").c_str());
    context.RemoveFolder(path("new").c_str());
    context.CreateEmptyFile(path("edit").c_str());
    CDustbox::GetInstance().Unregister((root + "\\dustbox").c_str());
  } catch (...) {
    fprintf(stderr, "t_context_child: the script failed\n");
    return 1;
  }
  return 0;
}
