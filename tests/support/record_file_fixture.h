// Record files for tests: the system never creates one, so tests write them byte by byte.
#pragma once

#include <string>
#include <vector>

#include "ugbm/types.h"

namespace ugbm {
namespace test {

// The bytes of a record file with the given record size, records (recordSize times the highest
// id bytes, record 1 first) and free ids (in the order stored, largest first).
std::string RecordFileBytes(u32 recordSize, const std::string& records,
                            const std::vector<u32>& freeIds);

// Writes an empty record file (highest id 0, no free ids): 20 bytes.
void WriteEmptyRecordFile(const std::string& path, u32 recordSize);

}  // namespace test
}  // namespace ugbm
