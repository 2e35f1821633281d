/*
 * Builds a small folder tree and then changes it through a transaction context. MakeLogScenario
 * writes the starting state with plain file calls, outside any transaction, and aborts if a step
 * fails. ChangeLogScenario expects exactly that state, since its edits name the files made there.
 */
#include "fuzz/log_scenario.h"

#include <stdlib.h>

#include "fuzz/fuzz_support.h"
#include "platform/win32/win32.h"

namespace ugbm {
namespace fuzz {
namespace {

void MakeFolder(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) abort();
}

// Writes bytes at the offset of a file opened through the context.
void WriteAt(CTransaction::IContext* context, const std::string& path, u64 offset,
             const std::string& bytes) {
  CTransaction::IFile* file = context->OpenFile(path.c_str(), 1);
  file->Seek(static_cast<i64>(offset), 0);
  file->Write(bytes.data(), static_cast<u32>(bytes.size()));
  context->CloseFile(file);
}

}  // namespace

void MakeLogScenario(const std::string& folder) {
  MakeFolder(folder);
  MakeFolder(folder + "\\T");
  MakeFolder(folder + "\\T\\dustbox");
  MakeFolder(folder + "\\data");
  MakeFolder(folder + "\\data\\d");
  std::string text;
  // 100 letters, the alphabet over and over, so a byte's value hints at its offset; "e" gets them
  // twice, 200 bytes.
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('a' + i % 26));
  if (!WriteFile(folder + "\\data\\a", text) || !WriteFile(folder + "\\data\\b", "bee") ||
      !WriteFile(folder + "\\data\\d\\c", "sea") || !WriteFile(folder + "\\data\\e", text + text))
    abort();
}

void ChangeLogScenario(CTransaction::IContext* context, const std::string& folder) {
  const std::string data = folder + "\\data\\";
  WriteAt(context, data + "a", 10, "changed");
  // 65540 is 65536 + 4, far beyond the 100 bytes "a" has, so this write also extends the file.
  WriteAt(context, data + "a", 65540, "tail");  // the second block
  {
    CTransaction::IFile* file = context->OpenFile((data + "e").c_str(), 1);
    // The position set here is where the file is cut, from 200 bytes down to 50.
    file->Seek(50, 0);
    file->Truncate();
    context->CloseFile(file);
  }
  context->CreateEmptyFile((data + "n").c_str());
  WriteAt(context, data + "n", 0, "new");
  context->MakeFolder((data + "m").c_str());
  context->CreateEmptyFile((data + "m\\x").c_str());
  context->RemoveFile((data + "b").c_str());
  // "c" is the only item in "d", and it goes first so that the folder is empty when it is removed.
  context->RemoveFile((data + "d\\c").c_str());
  context->RemoveFolder((data + "d").c_str());
}

}  // namespace fuzz
}  // namespace ugbm
