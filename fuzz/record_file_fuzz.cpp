// Fuzz target: a record file read from damaged bytes.
//
// Input: one byte n, then n bytes of operations, then the bytes of the file. The file is opened
// read-only and every record up to a bound is locked; then it is opened writable, the operations
// run (add, remove, lock for reading, lock for writing and change a byte), and it is closed. A
// file that the system closed without an error must open again. Any failure the record file
// refuses with its exception is no finding.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "ugbm/exception.h"
#include "ugbm/object.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/record_file.h"

namespace {

using ugbm::CFileSystem;
using ugbm::CRecordFile;
using ugbm::u32;
using ugbm::u8;

// Records larger than this are not grown: every Add writes a whole record.
const u32 kLargestGrownRecord = 1u << 16;

void ReadAll(CFileSystem::IContext* context, const std::string& path) {
  CRecordFile file;
  try {
    file.Open(context, path.c_str(), 0);
    u32 last = file.GetMaxId() < 256 ? file.GetMaxId() : 256;
    for (u32 id = 0; id <= last + 1; ++id) {
      if (!file.Exists(id)) continue;
      void* record = file.Lock(id, 0);
      file.Unlock(record);
    }
    file.Close();
  } catch (const ugbm::CException&) {
  }
}

// Answers true when the file was closed without an error.
bool Change(CFileSystem::IContext* context, const std::string& path, const std::string& ops) {
  CRecordFile file;
  try {
    file.Open(context, path.c_str(), 1);
    const u32 size = file.GetRecordSize();
    for (unsigned char op : ops) {
      u32 id = op >> 2;
      switch (op & 3) {
        case 0:
          if (size <= kLargestGrownRecord) file.Add();
          break;
        case 1:
          file.Remove(id);
          break;
        case 2:
          if (file.Exists(id)) file.Unlock(file.Lock(id, 0));
          break;
        case 3:
          if (file.Exists(id)) {
            u8* record = static_cast<u8*>(file.Lock(id, 1));
            if (size != 0) record[op % size] ^= op;
            file.Unlock(record);
          }
          break;
      }
    }
    file.Close();
    return true;
  } catch (const ugbm::CException&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CFileSystem::IContext* context = CFileSystem::CreateFSContext(1);
  static const std::string path = ugbm::fuzz::OwnFolder() + "\\records";
  size_t cOps = size > 0 ? data[0] : 0;
  if (cOps > size - (size > 0 ? 1 : 0)) cOps = size > 0 ? size - 1 : 0;
  const std::string ops(reinterpret_cast<const char*>(data) + 1, cOps);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1 + cOps, size - (size > 0 ? 1 : 0) - cOps);
  if (!ugbm::fuzz::WriteFile(path, bytes)) abort();
  ReadAll(context, path);
  if (Change(context, path, ops)) {
    // What Close wrote is a sound record file.
    CRecordFile again;
    try {
      again.Open(context, path.c_str(), 0);
    } catch (const ugbm::CException&) {
      abort();
    }
  }
  return 0;
}
