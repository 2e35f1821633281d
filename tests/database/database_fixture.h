// What the database tests share: a built database in a temporary folder, opened through the
// database object's implementation so that tests can look at its stores and its name map.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32.h"
#include "tests/support/database_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/byte_order.h"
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
    char abId[4] = {0, 0, 0, 0};
    db.m_btAttName.GetValue(&cursor, abId, 4);
    return LoadU32(abId);
  }

  CTempFolder m_temp;
};

// A database built once for the whole suite and copied into Folder() before each test, so every
// test starts from the same bytes. TSuite provides a public
//   static void BuildTemplate(const std::string& folder);
template <class TSuite>
class CTemplateDatabaseTest : public CDatabaseTest {
protected:
  static void SetUpTestSuite() {
    s_pTemplate = new CTempFolder;
    TSuite::BuildTemplate(Template());
  }
  static void TearDownTestSuite() {
    delete s_pTemplate;
    s_pTemplate = nullptr;
  }
  void SetUp() override { CopyTree(Template(), Folder()); }

  // Puts the template's bytes back in place of whatever the test changed in Folder().
  void ResetFolder() {
    RemoveTree(Folder());
    CopyTree(Template(), Folder());
  }

private:
  static std::string Template() { return *s_pTemplate / "db"; }

  static CTempFolder* s_pTemplate;
};

template <class TSuite>
CTempFolder* CTemplateDatabaseTest<TSuite>::s_pTemplate = nullptr;

}  // namespace test
}  // namespace ugbm
