/*
 * Checks how unused names are found in a folder, both through the generator that hands out
 * candidate paths and through the two functions that settle on a free one. Names are lower-case
 * hexadecimal digits, so the tests check their length and alphabet, not exact text. NameIn first
 * strips the folder from each path. Most tests control which names are taken by working in a fresh
 * temporary folder.
 */
#include "ugbm/storage/unique_name.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

namespace ugbm {
namespace {

using test::CTempFolder;

bool IsHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The name after the folder's text and one separator.
std::string NameIn(const std::string& folder, const CPath& path) {
  // A mismatch is recorded without stopping; a path shorter than the folder plus separator then
  // makes the second substr throw std::out_of_range.
  std::string text = path.GetText();
  EXPECT_EQ(folder + "\\", text.substr(0, folder.size() + 1));
  return text.substr(folder.size() + 1);
}

TEST(UniqueNameTest, PrefixesOfOneSeedGrowThenANewSeedStartsAgain) {
  CTempFolder folder;
  CUniqueName names(folder.Path().c_str(), nullptr);
  std::string previous;
  // Each name must extend the one before by a digit: at length 3, its first two digits equal the
  // previous name. After 64 digits the next call must answer a single digit again.
  for (size_t length = 1; length <= 64; ++length) {
    std::string name = NameIn(folder.Path(), names.Next());
    ASSERT_EQ(length, name.size());
    ASSERT_TRUE(IsHex(name)) << name;
    ASSERT_EQ(previous, name.substr(0, length - 1));
    previous = name;
  }
  EXPECT_EQ(1u, NameIn(folder.Path(), names.Next()).size());
}

TEST(UniqueNameTest, MakeUniquePathInAnEmptyFolderIsOneDigit) {
  CTempFolder folder;
  CPath path;
  ASSERT_EQ(0, MakeUniquePath(&path, nullptr, folder.Path().c_str()));
  std::string name = NameIn(folder.Path(), path);
  EXPECT_EQ(1u, name.size());
  EXPECT_TRUE(IsHex(name));
}

TEST(UniqueNameTest, TakenNamesLeadToLongerOnes) {
  CTempFolder folder;
  // Every one-digit name is taken, by files and by folders.
  for (char c : std::string("0123456789abcdef")) {
    std::string path = folder / std::string(1, c);
    // In ASCII '0' to '9' order before 'a', so ten names become files and six become folders; both
    // kinds must count as taken.
    if (c < 'a') {
      test::WriteWholeFile(path, "");
    } else {
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    }
  }
  CPath path;
  ASSERT_EQ(0, MakeUniquePath(&path, nullptr, folder.Path().c_str()));
  EXPECT_EQ(2u, NameIn(folder.Path(), path).size());
  ASSERT_EQ(0, CreateUniqueFolder(&path, folder.Path().c_str()));
  EXPECT_EQ(2u, NameIn(folder.Path(), path).size());
  DWORD dwAttributes = GetFileAttributesA(path.GetText());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, dwAttributes);
  EXPECT_TRUE(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(UniqueNameTest, ExtensionWithOrWithoutItsDot) {
  CTempFolder folder;
  for (const char* extension : {"txt", ".txt"}) {
    CPath path;
    ASSERT_EQ(0, MakeUniquePath(&path, extension, folder.Path().c_str()));
    std::string name = NameIn(folder.Path(), path);
    ASSERT_EQ(5u, name.size()) << name;
    EXPECT_TRUE(IsHex(name.substr(0, 1))) << name;
    EXPECT_EQ(".txt", name.substr(1));
  }
}

TEST(UniqueNameTest, NullOrEmptyFolderIsTheTemporaryFolder) {
  char szTemp[MAX_PATH + 1];
  ASSERT_NE(0u, GetTempPathA(sizeof szTemp, szTemp));
  // GetTempPathA ends its text with a backslash and NameIn adds its own, so the test counts on
  // CPath to drop the first.
  std::string temp = CPath(szTemp).GetText();
  for (const char* folder : {static_cast<const char*>(nullptr), ""}) {
    // The length is not checked, because other programs may already have taken short names in this
    // shared folder.
    CPath path;
    ASSERT_EQ(0, MakeUniquePath(&path, nullptr, folder));
    EXPECT_TRUE(IsHex(NameIn(temp, path)));
  }
}

TEST(UniqueNameTest, FolderThatIsNoFolderLeavesTheResultAlone) {
  CTempFolder folder;
  std::string file = folder / "file";
  test::WriteWholeFile(file, "x");
  for (const std::string& where : {file, folder / "missing"}) {
    CPath path("C:\\untouched");
    EXPECT_EQ(1, MakeUniquePath(&path, nullptr, where.c_str())) << where;
    EXPECT_EQ(1, CreateUniqueFolder(&path, where.c_str())) << where;
    EXPECT_STREQ("C:\\untouched", path.GetText());
  }
}

// The full path of a candidate may have 260 bytes, not more. Folders of 258 and 259 bytes are
// built from components of 100 bytes at most under the temporary folder.
TEST(UniqueNameTest, CandidatesLongerThan260BytesAreRefused) {
  CTempFolder folder;
  for (size_t total : {258u, 259u}) {
    SCOPED_TRACE(total);
    std::string path = folder / (total == 258 ? "a" : "b");
    ASSERT_LT(path.size() + 2, total);
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    while (path.size() < total) {
      // Starting from 50 bytes with a total of 258, the path grows to 151, 252 and then 258 bytes.
      size_t room = total - path.size() - 1;
      path += "\\" + std::string(room > 100 ? 100 : room, 'x');
      if (path.size() > total) path.resize(total);
      if (!CreateDirectoryA(path.c_str(), nullptr)) {
        GTEST_SKIP() << "the file system takes no folder path of " << path.size() << " bytes";
      }
    }
    ASSERT_EQ(total, path.size());
    CPath result;
    // A separator and one digit add 2 bytes: 258 gives 260, which is accepted, and 259 gives 261,
    // which is refused.
    int expected = total == 258 ? 0 : 1;
    EXPECT_EQ(expected, MakeUniquePath(&result, nullptr, path.c_str()));
    if (expected == 0) {
      EXPECT_EQ(260u, result.GetLength());
    }
  }
}

}  // namespace
}  // namespace ugbm
