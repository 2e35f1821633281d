// The export tool's path: parsing and normalising, joining, and its case-folding string.
#include "ugbm/ugb2ricsv/file_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ugbm {
namespace {

std::vector<std::string> Components(const CFilePath& path) {
  std::vector<std::string> result;
  for (const CIString& c : path.GetComponents()) result.emplace_back(c.data(), c.size());
  return result;
}

TEST(FilePathTest, SetParsesAndNormalises) {
  struct {
    const char* text;
    int result;
    const char* shown;  // the text afterwards (the path starts as "Q:\old")
    std::vector<std::string> components;
  } const cases[] = {
      {"C:/a/./b/../c/", 0, "C:\\a\\c", {"C:", "a", "c"}},
      {"\\a", 3, "Q:\\old", {"Q:", "old"}},
      {"/a", 3, "Q:\\old", {"Q:", "old"}},
      {"a\\\\b", 1, "Q:\\old", {"Q:", "old"}},
      {"..", 1, "Q:\\old", {"Q:", "old"}},
      {"a\\..\\..\\b", 1, "Q:\\old", {"Q:", "old"}},
      {"\\\\srv\\share\\x", 0, "\\\\srv\\share\\x", {"\\\\srv", "share", "x"}},
      {"\\\\srv\\..", 1, "Q:\\old", {"Q:", "old"}},  // the host folded away
      {"\\\\srv\\..\\x", 1, "Q:\\old", {"Q:", "old"}},
      {"//srv/x", 1, "Q:\\old", {"Q:", "old"}},  // only backslashes begin a host
      {"", 0, "", {}},
      {nullptr, 0, "", {}},
      {"a\\.\\.", 0, "a", {"a"}},
      {"C:\\..", 0, "", {}},
      {"A\\B\\..\\..", 0, "", {}},
      // 表 is 0x95 0x5C: its second byte is no separator, at the end or inside.
      {"C:\\\x95\x5c", 0, "C:\\\x95\x5c", {"C:", "\x95\x5c"}},
      {"C:\\\x95\x5c\\", 0, "C:\\\x95\x5c", {"C:", "\x95\x5c"}},
      {"C:\\\x95\x5cx\\y", 0, "C:\\\x95\x5cx\\y", {"C:", "\x95\x5cx", "y"}},
      {"db\\ugb", 0, "db\\ugb", {"db", "ugb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    CFilePath path("Q:\\old");
    EXPECT_EQ(c.result, path.Set(c.text));
    EXPECT_STREQ(c.shown, path.GetText());
    EXPECT_EQ(c.components, Components(path));
  }
}

TEST(FilePathTest, SeparatorAndJoining) {
  CFilePath slash("a\\b", '/');
  EXPECT_STREQ("a/b", slash.GetText());
  EXPECT_STREQ("/", slash.GetSeparator());
  EXPECT_STREQ("\\", CFilePath(nullptr, 'x').GetSeparator());
  EXPECT_STREQ("", CFilePath("\\refused").GetText());

  CFilePath root("C:\\tools");
  EXPECT_STREQ("C:\\tools\\db\\ugb", (root / "db\\ugb").GetText());
  EXPECT_STREQ("C:\\tools", root.GetText());
  EXPECT_STREQ("C:\\ricsv_", (root / "..\\ricsv_").GetText());
  EXPECT_STREQ("C:\\tools", (root / "..\\..\\..\\x").GetText());  // refused: unchanged
  EXPECT_EQ(1, root.Append("a\\\\b"));
  EXPECT_STREQ("db\\ugb", (CFilePath() / "db\\ugb").GetText());
  GlsString text = (root / "x").ToString();
  EXPECT_TRUE(text == "C:\\tools\\x");

  CFilePath copy(root);
  copy /= "y";
  root = copy;
  EXPECT_STREQ("C:\\tools\\y", root.GetText());
}

TEST(FilePathTest, IStringFoldsLettersOnly) {
  EXPECT_EQ(CIString("abc"), CIString("ABC"));
  EXPECT_EQ(CIString(".."), CIString(".."));
  EXPECT_NE(CIString("\xe0"), CIString("\xc0"));  // no folding beyond ASCII
  // Bytes from 0x80 compare as signed values: before every ASCII byte.
  EXPECT_LT(CIString("\x95"), CIString("A"));
  EXPECT_LT(CIString("\x81"), CIString("\xff"));
  EXPECT_LT(CIString("a"), CIString("B"));
  EXPECT_GT(CIString("["), CIString("z"));  // '[' 0x5B after 'Z' 0x5A
  CIString stored("MiXeD");
  EXPECT_EQ(std::string("MiXeD"), std::string(stored.data(), stored.size()));
}

}  // namespace
}  // namespace ugbm
