// A fixture for tests of the file view: a small database with one same-hash group of three
// files and one file alone with its hash, opened in a writable transaction.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/database_builder.h"
#include "tests/support/database_checker.h"
#include "tests/support/test_support.h"
#include "ugbm/database/file_info.h"
#include "ugbm/database/ugb_impl.h"

namespace ugbm {
namespace test {

typedef std::unique_ptr<CFileInfo> CViewPtr;

class CFileViewTest : public ::testing::Test {
protected:
  // The names the tests of a file view use, at hand in every derived fixture and test.
  typedef test::CDatabaseBuilder CDatabaseBuilder;
  typedef test::CDatabaseSettings CDatabaseSettings;
  typedef test::CFileSpec CFileSpec;
  typedef test::CViewPtr CViewPtr;

  // Attribute ids of the default database.
  enum { kAlpha = 1, kBravo, kCharlie, kDelta, kEcho };
  // File ids: the group's master and members, and a file alone with its hash.
  enum { kMaster = 1, kMember1, kMember2, kAlone };

  CFileViewTest();
  ~CFileViewTest() override;

  // Settings with room for checks: 8 attributes, comments of 16, 8 bytes of user data.
  static CDatabaseSettings SmallSettings();
  // Builds the database, opens it and begins a writable transaction. fill adds to the builder
  // after the default contents, which it may skip (withGroup false: five attributes only).
  void Build(const CDatabaseSettings& settings = SmallSettings(),
             const std::function<void(CDatabaseBuilder&)>& fill = nullptr, bool withGroup = true);
  // Build, with files added in order after the default contents (ids from 5 on with the group,
  // from 1 on without it).
  void BuildWith(const std::vector<CFileSpec>& files,
                 const CDatabaseSettings& settings = SmallSettings(), bool withGroup = true);
  // A file with a path, a hash (empty: none), stored attribute ids and a comment.
  static CFileSpec FileSpec(const std::string& path, const std::string& hash = "",
                            const std::vector<u32>& atts = {}, const std::string& comment = "");
  void Begin(int writable = 1);
  void End(int commit);

  CViewPtr View(u32 id, bool writable = true);
  // Releases a view the normal way.
  static void Close(CViewPtr& view);
  std::string CheckAll(const CCheckExpectations& expectations = {});

  // An absolute path in the test's folder of sources.
  std::string SourcePath(const std::string& name) const;
  static std::string Hash(char c);  // 16 bytes of c

  CTempFolder m_temp;
  std::string m_strDb;
  CUGB::CImpl m_db;
};

}  // namespace test
}  // namespace ugbm
