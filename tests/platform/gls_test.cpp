// The stand-in for the multimedia kit: its heap and its byte string.
#include "platform/gls/gls.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

// Exercises a heap and a byte string, mostly through tables of inputs and expected texts. An empty
// string converts to a null pointer rather than to "", so the tests read values through this
// helper, which turns null into "", and check for null separately where it matters. The heap test
// runs between glsInitializeLibrary and glsCloseLibrary; the string tests call neither.
std::string TextOf(const GlsString& s) {
  const char* text = s;
  return text ? text : "";
}

TEST(GlsHeapTest, ReallocateKeepsTheBytes) {
  glsInitializeLibrary();
  char* block = (char*)GlsHeapAllocate(4);
  ASSERT_NE(block, nullptr);
  memcpy(block, "abcd", 4);
  // Growing may move the block, so the result replaces the old pointer. The four bytes carry no
  // terminating zero, hence the explicit lengths in the comparisons.
  block = (char*)GlsHeapReallocate(block, 100000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 4), "abcd");
  block = (char*)GlsHeapReallocate(block, 2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 2), "ab");
  GlsHeapFree(block);
  GlsHeapFree(nullptr);
  void* empty = GlsHeapAllocate(0);
  EXPECT_NE(empty, nullptr);
  GlsHeapFree(empty);
  void* fresh = GlsHeapReallocate(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  GlsHeapFree(fresh);
  glsCloseLibrary();
}

TEST(GlsStringTest, HoldsCopiesAndAppends) {
  GlsString empty, fromNull(nullptr), fromEmpty("");
  for (const GlsString* s : {&empty, &fromNull, &fromEmpty}) {
    EXPECT_EQ(s->GetLength(), 0);
    EXPECT_EQ((const char*)*s, nullptr);
    EXPECT_TRUE(*s == "");
    EXPECT_TRUE(*s == nullptr);
  }
  GlsString a("abc");
  GlsString b(a);
  b += "de";
  EXPECT_EQ(TextOf(a), "abc");
  EXPECT_EQ(TextOf(b), "abcde");
  EXPECT_EQ(b.GetLength(), 5);
  b += a;
  EXPECT_TRUE(b == "abcdeabc");
  EXPECT_FALSE(b == "abcdeab");
  EXPECT_TRUE(b != "abcdeabcx");
  b += b;  // appending itself
  EXPECT_EQ(TextOf(b), "abcdeabcabcdeabc");
  a = b;
  // The source points into the text being replaced: a holds 16 characters, and skipping 8 leaves
  // the second "abcdeabc". An assignment that dropped the old text before copying would read freed
  // bytes.
  a = (const char*)a + 8;  // assigning a text of its own
  EXPECT_EQ(TextOf(a), "abcdeabc");
  a = empty;
  EXPECT_EQ((const char*)a, nullptr);
  a += "";
  EXPECT_EQ(a.GetLength(), 0);
  // Length counts bytes, so the double-byte character 95 5C adds two.
  GlsString withNul("x\x95\x5C");
  EXPECT_EQ(withNul.GetLength(), 3);
}

TEST(GlsStringTest, LeftTakesAtMostTheLength) {
  GlsString s("hello");
  struct Case {
    int n;
    const char* left;
  } cases[] = {{-1, ""}, {0, ""}, {1, "h"}, {4, "hell"}, {5, "hello"}, {99, "hello"}};
  for (const Case& c : cases) EXPECT_EQ(TextOf(s.Left(c.n)), c.left) << c.n;
  EXPECT_EQ((const char*)s.Left(0), nullptr);
}

TEST(GlsStringTest, DirectoryAndFileNameStepOverDoubleByteCharacters) {
  struct Case {
    const char* text;
    const char* directory;
    const char* fileName;
  } cases[] = {
      {"C:\\tools\\ugb.exe", "C:\\tools\\", "ugb.exe"},
      {"a/b\\c", "a/b\\", "c"},
      {"name", "", "name"},
      {"folder\\", "folder\\", ""},
      {"\\\\srv", "\\\\", "srv"},
      {"", "", ""},
      // 95 5C is one character; its second byte is no separator.
      {"x\\\x95\x5C", "x\\", "\x95\x5C"},
      {"\x95\x5C" "a", "", "\x95\x5C" "a"},
      {"\x95\x5C\\b", "\x95\x5C\\", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GlsString s(c.text);
    EXPECT_EQ(TextOf(s.GetDirectory()), c.directory);
    // EXPECT_STREQ tells null from "", so GetFileName must give a real empty text for "folder\",
    // unlike GetDirectory, whose result goes through TextOf.
    EXPECT_STREQ(s.GetFileName(), c.fileName);
  }
}

// A positive width is exact: zeros fill on the left, or leading digits are dropped. The sign takes
// one place, so -123 in width 3 gives "-23". A width of zero or less writes the plain number.
TEST(GlsStringTest, FromIntegerFollowsTheWidth) {
  struct Case {
    int value, width;
    const char* text;
  } cases[] = {
      {2024, 0, "2024"},      {7, 0, "7"},           {0, 0, "0"},          {-42, 0, "-42"},
      {-42, -3, "-42"},       {7, 2, "07"},          {12, 2, "12"},        {2024, 2, "24"},
      {0, 3, "000"},          {-5, 3, "-05"},        {-123, 3, "-23"},     {-5, 1, "-"},
      {2147483647, 0, "2147483647"}, {-2147483647 - 1, 0, "-2147483648"}, {5, 12, "000000000005"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextOf(GlsString::FromInteger(c.value, c.width)), c.text) << c.value << " width " << c.width;
}

}  // namespace
