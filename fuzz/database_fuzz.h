// What the attribute database's fuzz targets share (database_open_fuzz, database_views_fuzz,
// export_fuzz): their input form, the database folder made from it, and a reader of the
// operation bytes.
//
// Input: two parts (fuzz_support.h, SplitInput): a folder archive (folder_archive.h) of a
// database folder, then the operation bytes, which each target reads its own way. The seeds come
// from make_database_seeds.
//
// The archive is unpacked into the folder "db" below the process's own folder, made afresh for
// every input. Its "transaction" folder is always replaced by an empty one (with its "dustbox"),
// and "temp" is left out: recovering a left-over log is the transaction target's business, and a
// damaged log could name paths outside the folder. The database's own "dustbox" is left out too:
// without it the cleaner is not started for the folder, which spares every close the wait for the
// cleaner's worker to stop (the cleaner has its own tests). Paths the database stores are only
// keys; the targets call nothing that opens them (no import).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/folder_archive.h"
#include "fuzz/fuzz_support.h"
#include "platform/win32/win32.h"
#include "ugbm/storage/guid.h"
#include "ugbm/storage/key_order.h"

namespace ugbm {
namespace fuzz {

// The most bytes an input unpacks to: room for thousands of records, while an export of them
// all stays within a second or two under the checks.
constexpr size_t kMaxDatabaseBytes = 256 << 10;

// The operation bytes of an input, read one value at a time; past the end every value is 0.
class COpReader {
public:
  explicit COpReader(const std::string& bytes) : m_strBytes(bytes), m_nAt(0) {}
  bool AtEnd() const { return m_nAt >= m_strBytes.size(); }
  uint8_t Byte() { return AtEnd() ? 0 : static_cast<uint8_t>(m_strBytes[m_nAt++]); }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  // count bytes (fewer at the end) as text; a NUL among them ends the text there.
  std::string Text(size_t count) {
    std::string text;
    for (size_t i = 0; i < count && !AtEnd(); ++i) text.push_back(static_cast<char>(Byte()));
    return std::string(text.c_str());
  }
  // count bytes, zeros past the end.
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = Byte();
    return bytes;
  }

private:
  std::string m_strBytes;
  size_t m_nAt;
};

// The database folder of the current input: "db" below the process's own folder.
inline const std::string& DatabaseFolder() {
  static const std::string folder = OwnFolder() + "\\db";
  return folder;
}

// Makes the database folder afresh from an archive (the transaction folder empty, no "temp" and
// no "dustbox");
// answers false when the folder of the previous input could not be removed.
inline bool UnpackDatabase(const std::string& archive) {
  const std::string& folder = DatabaseFolder();
  if (!RemoveTree(folder) || !CreateDirectoryA(folder.c_str(), nullptr)) return false;
  UnpackFolder(archive, folder, kMaxDatabaseBytes);
  RemoveTree(folder + "\\transaction");
  RemoveTree(folder + "\\temp");
  RemoveTree(folder + "\\dustbox");
  CreateDirectoryA((folder + "\\transaction").c_str(), nullptr);
  CreateDirectoryA((folder + "\\transaction\\dustbox").c_str(), nullptr);
  return true;
}

// The path order "ugbinfo" names (its bytes 32 to 47), or the no-case order when it is too short.
inline CGuid InfoPathOrder() {
  CGuid order = GUID_KEYORDER_NOCASE;
  const std::string info = ReadFile(DatabaseFolder() + "\\ugbinfo");
  if (info.size() >= 48) memcpy(order.abBytes, info.data() + 32, sizeof order.abBytes);
  return order;
}

// Every file below the process's own folder lies below the database folder or below one of
// the extra folders given (relative to the own folder); the process aborts (a finding) otherwise.
inline void CheckNothingOutside(const std::vector<std::string>& extra) {
  for (const auto& item : Snapshot(OwnFolder())) {
    const std::string& path = item.first;
    bool inside = path == "db" || path.compare(0, 3, "db\\") == 0;
    for (const std::string& folder : extra)
      inside = inside || path == folder || path.compare(0, folder.size() + 1, folder + "\\") == 0;
    if (!inside) {
      fprintf(stderr, "written outside the database folder: %s\n", path.c_str());
      abort();
    }
  }
}

}  // namespace fuzz
}  // namespace ugbm
