// What the database tests share: a built database in a temporary folder, opened through the
// database object's implementation so that tests can look at its stores and its name map.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32.h"
#include "tests/support/database_builder.h"
#include "tests/support/test_support.h"
#include "ugbm/database/ugb_impl.h"

namespace ugbm {
namespace test {

inline bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string U32Text(u32 value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A database folder "db" in a temporary folder; tests build it with a CDatabaseBuilder.
class CDatabaseTest : public ::testing::Test {
protected:
  std::string Folder() const { return m_temp / "db"; }
  std::string Item(const std::string& name) const { return Folder() + "\\" + name; }

  // Opens db on the folder with the default path order and begins a transaction; both must
  // succeed.
  void OpenAndBegin(CUGB::CImpl& db, int writable) {
    ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
    ASSERT_EQ(db.Begin(writable, 5000), 1);
  }

  // The id "attname_db" maps name to through the running transaction, or 0.
  static u32 NameId(CUGB::CImpl& db, const char* name) {
    CBPTree::CURSOR cursor = {0, 0};
    if (db.m_btAttName.FindString(name, &cursor, 0) != 1) return 0;
    u8 abId[4] = {0, 0, 0, 0};
    db.m_btAttName.GetValue(&cursor, reinterpret_cast<char*>(abId), 4);
    return abId[0] | abId[1] << 8 | abId[2] << 16 | static_cast<u32>(abId[3]) << 24;
  }

  CTempFolder m_temp;
};

}  // namespace test
}  // namespace ugbm
