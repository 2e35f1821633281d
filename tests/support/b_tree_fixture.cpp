#include "tests/support/b_tree_fixture.h"

#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "tests/support/record_file_fixture.h"
#include "tests/support/test_support.h"

namespace ugbm {
namespace test {
namespace {

void AppendU32(std::string& bytes, u32 value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

u32 IndexRecordSize(const CBPTreeShape& shape) {
  return (shape.cbMaxKey + 8) * (2 * shape.nIndexOrder + 1) + 12;
}

u32 LeafRecordSize(const CBPTreeShape& shape) {
  return (shape.cbMaxKey + shape.cbMaxValue + 8) * (shape.nLeafOrder + 1) + 16;
}

std::string BPTInfoBytes(const CBPTreeShape& shape, u32 count, u32 levels, u32 root,
                         u32 firstLeaf) {
  std::string bytes("\x89" "BPT\r\n\x1A\n", 8);
  for (u32 word : {shape.nIndexOrder, shape.nLeafOrder, shape.cbMaxKey, shape.cbMaxValue,
                   shape.bDuplicates}) {
    AppendU32(bytes, word);
  }
  bytes.append(reinterpret_cast<const char*>(shape.guidKeyOrder.abBytes), 16);
  for (u32 word : {count, levels, root, firstLeaf}) AppendU32(bytes, word);
  return bytes;
}

void WriteEmptyBPTree(const std::string& folder, const CBPTreeShape& shape) {
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  WriteWholeFile(folder + "\\bptinfo", BPTInfoBytes(shape));
  WriteEmptyRecordFile(folder + "\\index", IndexRecordSize(shape));
  WriteEmptyRecordFile(folder + "\\leaf", LeafRecordSize(shape));
}

}  // namespace test
}  // namespace ugbm
