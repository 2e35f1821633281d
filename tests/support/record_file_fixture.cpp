/*
 * Puts together the bytes of a record file in memory, integers with the lowest byte first, and
 * writes an empty one to disk.
 */
#include "tests/support/record_file_fixture.h"

#include "tests/support/test_support.h"

namespace ugbm {
namespace test {
namespace {

void AppendU32(std::string& bytes, u32 value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string RecordFileBytes(u32 recordSize, const std::string& records,
                            const std::vector<u32>& freeIds) {
  // The literal is split because F is a hex digit and would join the \x89 escape.
  std::string bytes("\x89" "FLR\r\n\x1A\n", 8);
  AppendU32(bytes, recordSize);
  // 32 bytes of records of size 16 give 2; a size of 0 must not reach the division.
  AppendU32(bytes, recordSize == 0 ? 0 : static_cast<u32>(records.size() / recordSize));
  bytes += records;
  AppendU32(bytes, static_cast<u32>(freeIds.size()));
  for (u32 id : freeIds) AppendU32(bytes, id);
  return bytes;
}

void WriteEmptyRecordFile(const std::string& path, u32 recordSize) {
  WriteWholeFile(path, RecordFileBytes(recordSize, std::string(), {}));
}

}  // namespace test
}  // namespace ugbm
