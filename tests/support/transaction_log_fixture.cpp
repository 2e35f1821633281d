/*
 * Turns values into the little-endian bytes of a log and writes them as files below the root's log
 * folder. The record helpers give byte strings and the builder puts them in place, so a log can be
 * read that no transaction produced. MakeLog has to come first: the other methods write into its
 * folders and do not create them.
 */
#include "tests/support/transaction_log_fixture.h"

#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

namespace ugbm {
namespace test {

namespace {

void MakeFolder(const std::string& path) {
  EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path << " error " << GetLastError();
}

std::string U32Bytes(u32 value) {
  std::string bytes;
  // Lowest byte first: 0x0102 gives 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace

std::string PathRecord(const std::string& text) {
  // The length counts the NUL: "abc" gives 04 00 00 00, the letters and 00.
  return U32Bytes(static_cast<u32>(text.size() + 1)) + text + '\0';
}

std::string U64Bytes(u64 value) {
  return U32Bytes(static_cast<u32>(value)) + U32Bytes(static_cast<u32>(value >> 32));
}

std::string CLogBuilder::Log(const std::string& name) const {
  return name.empty() ? m_strRoot + "\\log" : m_strRoot + "\\log\\" + name;
}

void CLogBuilder::MakeLog(bool files, bool dugout) {
  MakeFolder(Log());
  if (files) MakeFolder(Log("files"));
  if (dugout) MakeFolder(Log("dugout"));
}

void CLogBuilder::MarkCommitted() { WriteWholeFile(Log("commit"), ""); }

std::string CLogBuilder::AddKeyFolder(const std::string& key, const std::string& target, u64 size,
                                      const std::map<u32, std::string>& blocks, bool blocksFolder) {
  std::string folder = Log("files\\" + key);
  MakeFolder(folder);
  WriteWholeFile(folder + "\\path", PathRecord(target));
  WriteWholeFile(folder + "\\size", U64Bytes(size));
  if (blocksFolder) MakeFolder(folder + "\\blocks");
  // Without the blocks folder this map has to be empty, as the writes would have no folder to go
  // into.
  for (const auto& block : blocks)
    WriteWholeFile(folder + "\\blocks\\" + std::to_string(block.first), block.second);
  return folder;
}

std::string CLogBuilder::AddEntry(const std::string& name, const std::string& former) {
  std::string entry = Log("dugout\\" + name);
  MakeFolder(entry);
  WriteWholeFile(entry + "\\path", PathRecord(former));
  return entry + "\\hoge";
}

void CLogBuilder::WriteClist(const std::vector<std::string>& paths) {
  std::string bytes;
  for (const std::string& path : paths) bytes += PathRecord(path);
  WriteWholeFile(Log("clist"), bytes);
}

}  // namespace test
}  // namespace ugbm
