/*
 * Exercises the case-insensitive string first and then the path type that hands out its parts as
 * such strings. Paths are parsed into components, joined, compared and cut up, mostly through
 * tables whose rows give an input and the exact text expected. Parsing is the base for the rest:
 * Append is checked against Set of the joined text, and the relations and parts work on components
 * that Set produced. Refused input matters as much as accepted input, so many rows check that the
 * old value survives.
 */
#include "ugbm/storage/path.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace ugbm {
namespace {

// Converts to std::string so that the checks see case. CNoCaseString's own == treats "abc" and
// "ABC" as equal and would hide a changed letter.
std::string Str(const CNoCaseString& s) { return std::string(s.data(), s.size()); }

std::vector<std::string> Components(const CPath& path) {
  std::vector<std::string> result;
  for (u32 i = 0; i < path.GetComponentCount(); ++i) result.push_back(Str(path.GetComponent(i)));
  return result;
}

TEST(NoCaseString, FoldsOnlyAsciiLettersAndOrdersBytesSigned) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"ab", "abc", -1},  // a prefix comes first
      {"abc", "ab", 1},
      {"a", "_", -1},     // 'A' (0x41) before '_' (0x5F)
      {"\x80", "A", -1},  // bytes 0x80 and above before every ASCII byte
      {"\xE0", "\x81", 1},
      {"\xE0", "\xC0", 1},  // only 'a'..'z' fold: 0xE0 is not 0xC0
      {"[", "{", -1},       // neither is a letter
      {"", "", 0},
  };
  for (const Case& c : cases) {
    // The operators must agree with CompareNoCase. Signed bytes explain the high rows: 0xE0 is -32
    // and 0x81 is -127, so the first pair of them gives 1, while 0x80 is -128 and sorts below "A".
    CNoCaseString a(c.a), b(c.b);
    EXPECT_EQ(c.expected, CompareNoCase(a, b)) << c.a << " / " << c.b;
    EXPECT_EQ(c.expected < 0, a < b) << c.a << " / " << c.b;
    EXPECT_EQ(c.expected == 0, a == b) << c.a << " / " << c.b;
  }
}

TEST(NoCaseString, SearchesWithoutCaseAndStoresBytesUnchanged) {
  CNoCaseString text("Images\\Raw.JPG");
  // "Images\\" takes offsets 0 to 6, so "Raw" starts at 7 and the J after "Raw." stands at 11.
  EXPECT_EQ(7u, text.find("raw"));
  EXPECT_EQ(11u, text.find('j'));
  EXPECT_EQ("Images\\Raw.JPG", Str(text));
}

TEST(PathSet, ParsesAndNormalises) {
  // result is 0 for accepted text, 1 for an empty component or a ".." with nothing left to remove,
  // and 2 for a leading separator. In "photos/./2004/../raw.jpg" the "." is dropped and ".." takes
  // 2004 away, leaving two components. A drive can be removed the same way, so "C:\\.." ends up
  // empty.
  struct Case {
    const char* input;
    int result;
    const char* text;
    std::vector<std::string> components;
  } cases[] = {
      {"", 0, "", {}},
      {"C:\\Images\\2004\\", 0, "C:\\Images\\2004", {"C:", "Images", "2004"}},
      {"photos/./2004/../raw.jpg", 0, "photos\\raw.jpg", {"photos", "raw.jpg"}},
      {"C:", 0, "C:", {"C:"}},
      {"C:\\", 0, "C:", {"C:"}},
      {"a\\..", 0, "", {}},
      {"C:\\..", 0, "", {}},
      {"a\\...\\b", 0, "a\\...\\b", {"a", "...", "b"}},
      {"a/b\\c", 0, "a\\b\\c", {"a", "b", "c"}},
      {"\x95\\\\x", 0, "\x95\\\\x", {"\x95\\", "x"}},  // the trail byte 0x5C is no separator
      {"a\x95\\", 0, "a\x95\\", {"a\x95\\"}},          // ... not even at the end
      {"a\\\\b", 1, "old\\path", {"old", "path"}},
      {"a//b", 1, "old\\path", {"old", "path"}},
      {"..\\a", 1, "old\\path", {"old", "path"}},
      {"a\\..\\..\\b", 1, "old\\path", {"old", "path"}},
      {"\\a", 2, "old\\path", {"old", "path"}},
      {"/a", 2, "old\\path", {"old", "path"}},
  };
  for (const Case& c : cases) {
    // Starts with a value so that a refused Set can be seen to leave text and components as they
    // were.
    CPath path("old\\path");
    EXPECT_EQ(c.result, path.Set(c.input)) << c.input;
    EXPECT_STREQ(c.text, path.GetText()) << c.input;
    EXPECT_EQ(c.components, Components(path)) << c.input;
    EXPECT_EQ(strlen(c.text), path.GetLength()) << c.input;
    EXPECT_EQ(c.components.empty(), path.IsEmpty()) << c.input;
  }
  CPath path("a");
  // Null counts as empty text: it is accepted and clears the path.
  EXPECT_EQ(0, path.Set(nullptr));
  EXPECT_TRUE(path.IsEmpty());
}

TEST(PathSet, JoinsWithItsOwnSeparator) {
  CPath slash("a\\b/c", '/');
  EXPECT_STREQ("a/b/c", slash.GetText());
  // The three ".." remove c, b and a, and the added part takes on the slash of the left path.
  EXPECT_STREQ("x/c", (slash / "..\\..\\..\\x\\c").GetText());
  CPath other("a\\b", '*');  // any other separator is the backslash
  EXPECT_STREQ("a\\b", other.GetText());
  // A constructor has no result to return; refused text leaves the new path empty.
  EXPECT_STREQ("", CPath("\\refused").GetText());
}

TEST(PathAppend, ParsesTheJoinedTextAgain) {
  struct Case {
    const char* name;
    int result;
    const char* text;
  } cases[] = {
      {"..\\x", 0, "C:\\x"},
      {"", 0, "C:\\db"},
      {"\\x", 1, "C:\\db"},
      {"a\\b", 0, "C:\\db\\a\\b"},
      {"..\\..\\..", 1, "C:\\db"},
  };
  for (const Case& c : cases) {
    CPath path("C:\\db");
    EXPECT_EQ(c.result, path.Append(c.name)) << c.name;
    EXPECT_STREQ(c.text, path.GetText()) << c.name;
    // The operators return no code, so a refused name shows only as an unchanged left side.
    EXPECT_STREQ(c.text, (CPath("C:\\db") / c.name).GetText()) << c.name;
    CPath assigned("C:\\db");
    assigned /= c.name;
    EXPECT_STREQ(c.text, assigned.GetText()) << c.name;
  }
  CPath empty;
  // The same name gives 1 on "C:\\db", where the joined text holds an empty component, but 2 here,
  // where no text precedes its separator.
  EXPECT_EQ(2, empty.Append("\\x"));
  EXPECT_EQ(0, empty.Append("x"));
  EXPECT_STREQ("x", empty.GetText());
}

// Append is Set of the joined text, whatever the two texts hold: double-byte characters at
// either end, dots, drives and separators of either kind inside the name.
TEST(PathAppend, EqualsSetOfTheJoinedText) {
  // The base ending in 0x95 is the hard one: the backslash added for joining becomes the trail
  // byte of that character. With an empty name the joined text is "a\x95\\", a single component,
  // so Append cannot simply add components to the list.
  const char* bases[] = {"C:\\db", "a/b", "a\x95", "a\x95\\\\b", "C:"};
  const char* names[] = {nullptr,  "",       "x",       "x\\",         "x/y\\z",  "x\\\\y",
                         "\\x",    "/x",     "..",      ".",           "x\\..",   "..\\..",
                         "x\\.\\y", "..x",    ".x",      "C:x",         "x\\C:",   "\x95",
                         "\x95\\", "\x95\\\\x", "x\\\x95", "..\\..\\..\\.."};
  for (const char* base : bases) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(base) + " + " + (name ? name : "(null)"));
      CPath appended(base);
      CPath expected(base);
      // Joins to the normalised text, not to base, since that is what Append extends; a null name
      // counts as an empty one.
      std::string joined = std::string(appended.GetText()) + "\\" + (name ? name : "");
      // expected still holds the base at this point, so after a refusal both paths must show the
      // base.
      const int result = expected.Set(joined.c_str());
      EXPECT_EQ(result, appended.Append(name));
      EXPECT_STREQ(expected.GetText(), appended.GetText());
      EXPECT_EQ(Components(expected), Components(appended));
      CPath slashed(base, '/');
      CPath slashedExpected(base, '/');
      joined = std::string(slashed.GetText()) + "/" + (name ? name : "");
      EXPECT_EQ(slashedExpected.Set(joined.c_str()), slashed.Append(name));
      EXPECT_STREQ(slashedExpected.GetText(), slashed.GetText());
    }
  }
}

TEST(PathRelations, RelativePaths) {
  // Each component of from beyond the common ones becomes one "..". From "C:\\db\\x" to
  // "C:\\db\\y\\z" two are shared and x is left over, giving "..\\y\\z". Going straight up keeps
  // the trailing separator, and without a common start the whole target is returned.
  struct Case {
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"C:\\db", "C:\\db\\importfiles\\AB\\a.jpg", "importfiles\\AB\\a.jpg"},
      {"C:\\db\\x", "C:\\db\\y\\z", "..\\y\\z"},
      {"C:\\a\\b", "C:\\a", "..\\"},
      {"C:\\a", "C:\\a", ""},
      {"", "C:\\a\\b", "C:\\a\\b"},
      {"c:\\DB", "C:\\db\\x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Str(CPath(c.from).GetRelativePath(CPath(c.to)))) << c.from << " " << c.to;
  }
}

TEST(PathRelations, AncestorsAndCommonComponentsIgnoreCase) {
  CPath db("C:\\DB"), lower("c:\\db"), file("c:\\db\\Store"), empty;
  EXPECT_EQ(2u, db.CountCommonComponents(lower));
  EXPECT_EQ(2u, file.CountCommonComponents(db));
  EXPECT_TRUE(db.IsAncestorOf(file));
  EXPECT_FALSE(file.IsAncestorOf(db));
  EXPECT_FALSE(db.IsAncestorOf(lower));  // the same path
  EXPECT_FALSE(db.IsAncestorOf(db));
  // An empty path has no component that could differ, so it is above every non-empty path here,
  // but not above itself.
  EXPECT_TRUE(empty.IsAncestorOf(db));
  EXPECT_FALSE(empty.IsAncestorOf(empty));
  EXPECT_FALSE(CPath("C:\\dbx").IsAncestorOf(file));
  EXPECT_STREQ("C:\\DB", db.GetText());  // case kept
}

TEST(PathRelations, OrdersTextsWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
    bool greater;
  } cases[] = {
      {"C:\\db", "c:\\DB", false, false},
      {"C:\\db", "C:\\db\\a", true, false},
      {"C:\\\x95\x40", "C:\\a", true, false},
      {"C:\\a", "C:\\_", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.less, CPath(c.a) < CPath(c.b)) << c.a << " " << c.b;
    // Both directions are needed: two false answers mean equivalent paths, as for "C:\\db" and
    // "c:\\DB".
    EXPECT_EQ(c.greater, CPath(c.b) < CPath(c.a)) << c.a << " " << c.b;
  }
}

TEST(PathParts, SubPathsAndLeading) {
  CPath path("C:\\a\\b\\c");
  // A count past the end is cut off: of four components, first 2 and count 9 give "b\\c". A first
  // at or past the end gives an empty result.
  struct Case {
    u32 first;
    u32 count;
    const char* expected;
  } cases[] = {
      {0, 2, "C:\\a"}, {1, 2, "a\\b"}, {2, 9, "b\\c"}, {3, 1, "c"},
      {4, 1, ""},      {9, 1, ""},     {1, 0, ""},     {0, 0xFFFFFFFF, "C:\\a\\b\\c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Str(path.GetSubPath(c.first, c.count))) << c.first << "," << c.count;
  }
  EXPECT_EQ("C:\\a\\b", Str(path.GetLeading(3)));
  EXPECT_EQ("", Str(CPath().GetSubPath(0, 1)));
}

TEST(PathParts, FolderNameBaseAndExtension) {
  // In every row folder and name joined give the text back, as do base and extension for the name.
  // The folder therefore keeps its separator, the extension keeps its dot, and a lone drive is all
  // folder. Only a dot in the name counts: "a.d\\b" has no extension.
  struct Case {
    const char* text;
    const char* folder;
    const char* name;
    const char* base;
    const char* extension;
  } cases[] = {
      {"C:\\a\\b.txt", "C:\\a\\", "b.txt", "b", ".txt"},
      {"C:", "C:", "", "", ""},
      {"name", "", "name", "name", ""},
      {"a\\b.tar.gz", "a\\", "b.tar.gz", "b.tar", ".gz"},
      {"a.d\\b", "a.d\\", "b", "b", ""},
      {"a\\.hidden", "a\\", ".hidden", "", ".hidden"},
      {"\x95\\\\\x95\\.x", "\x95\\\\", "\x95\\.x", "\x95\\", ".x"},
  };
  for (const Case& c : cases) {
    CPath path(c.text);
    EXPECT_EQ(c.folder, Str(path.GetFolderPart())) << c.text;
    EXPECT_EQ(c.name, Str(path.GetNamePart())) << c.text;
    EXPECT_EQ(c.base, Str(path.GetBaseName())) << c.text;
    EXPECT_EQ(c.extension, Str(path.GetExtension())) << c.text;
  }
}

TEST(PathValue, CopiesAreIndependent) {
  CPath original("C:\\a", '/');
  CPath copy(original);
  copy /= "b";
  EXPECT_STREQ("C:/a", original.GetText());
  EXPECT_STREQ("C:/a/b", copy.GetText());
  original = copy;
  EXPECT_EQ(3u, original.GetComponentCount());
  // Assigning text replaces the components but keeps the slash chosen at construction.
  original = "x\\y";
  EXPECT_STREQ("x/y", original.GetText());
  // Unlike construction from refused text, assignment keeps the previous value.
  original = "\\refused";
  EXPECT_STREQ("x/y", original.GetText());
}

}  // namespace
}  // namespace ugbm
