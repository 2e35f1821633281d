// The code page 932 calls of the platform layer and the C runtime's path splitting.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The cases sit on both sides of each edge of the lead ranges 81 to 9F and E0 to FC. The
// half-width katakana between them, such as B1, are single bytes, and a backslash is no lead byte
// although it can be a second byte.
TEST(TextTest, LeadBytesAreThoseOfCodePage932) {
  struct Case {
    BYTE byte;
    bool lead;
  } cases[] = {{'A', false}, {'\\', false}, {0x80, false}, {0x81, true},  {0x9F, true},
               {0xA0, false}, {0xB1, false}, {0xDF, false}, {0xE0, true}, {0xFC, true},
               {0xFD, false}, {0xFF, false}};
  // The cast prints the byte as a number instead of a character.
  for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByte(c.byte) != FALSE, c.lead) << (int)c.byte;
}

// Takes the length from the string, so zero bytes inside it are decoded too. A failed call answers
// 0 and gives an empty string, as does a result of more than 64 units.
std::u16string Decode(const std::string& bytes, DWORD flags = MB_PRECOMPOSED) {
  WCHAR wide[64];
  int count = MultiByteToWideChar(CP_ACP, flags, bytes.data(), (int)bytes.size(), wide, 64);
  return std::u16string(reinterpret_cast<const char16_t*>(wide), count > 0 ? count : 0);
}

// Without MB_ERR_INVALID_CHARS, what cannot be decoded becomes U+30FB. An unassigned pair such as
// 85 40 gives one such character for both bytes, but a lead byte before a zero is replaced alone
// and the zero is kept.
TEST(TextTest, MultiByteToWideCharDecodesCodePage932) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"ASCII", "a\\b", u"a\\b"},
      {"kanji", "\x88\x9F\x95\x5C", u"\u4E9C\u8868"},
      {"half-width katakana", "\xB1\xDF", u"\uFF71\uFF9F"},
      {"full-width signs", "\x81\x5F\x81\x60\x81\x6A", u"\uFF3C\uFF5E\uFF09"},
      {"NEC and IBM extensions", "\x87\x40\xED\x40\xFA\x40", u"\u2460\u7E8A\u2170"},
      {"user-defined area", "\xF0\x40", u"\uE000"},
      {"lead byte at the end", std::string("a\x81"), u"a\u30FB"},
      {"unassigned pair", "\x85\x40", u"\u30FB"},
      {"lead byte before a terminator", std::string("\x81\0", 2), std::u16string(u"\u30FB\0", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.wide) << c.name;
}

TEST(TextTest, MultiByteToWideCharCountsAndRefuses) {
  // The literal is split because the hex escape would otherwise take in the letter a. Its three
  // bytes make two characters.
  const char* text = "\x88\x9F" "a";
  WCHAR wide[8];
  // An output size of 0 only asks for the count and writes nothing.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, 3, nullptr, 0), 2);
  // Length -1 takes the terminator too.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, wide, 8), 3);
  EXPECT_EQ(wide[2], 0);
  // Two units do not fit into one, so the call fails instead of cutting the text short.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, 3, wide, 1), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // The strict flag refuses the pair 85 40, which the default replaces.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\x85\x40", 3, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\x88\x9F", 2, wide, 8), 1);
  // A length of 0 is an invalid argument, not an empty text.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "", 0, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// The extension starts at the last dot after the last separator: "a.b.c" gives "a.b" and ".c",
// while the dot in "dir.x\name" belongs to the folder. Each part keeps its own punctuation.
TEST(TextTest, SplitPathStepsOverDoubleByteCharacters) {
  struct Case {
    const char* path;
    const char *drive, *dir, *fname, *ext;
  } cases[] = {
      {"C:\\a\\b.txt", "C:", "\\a\\", "b", ".txt"},
      {"C:b.txt", "C:", "", "b", ".txt"},
      {"a/b/c", "", "a/b/", "c", ""},
      {"dir.x\\name", "", "dir.x\\", "name", ""},
      {"a.b.c", "", "", "a.b", ".c"},
      {"folder\\", "", "folder\\", "", ""},
      {"", "", "", "", ""},
      // 95 5C is one character whose second byte is a backslash.
      {"C:\\\x95\x5C\\x.\x95\x5C", "C:", "\\\x95\x5C\\", "x", ".\x95\x5C"},
      {"\x95\x5C", "", "", "\x95\x5C", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(fname, c.fname);
    EXPECT_STREQ(ext, c.ext);
  }
  char fname[_MAX_FNAME];
  // Parts that are not wanted may be passed as null.
  _splitpath("C:\\a\\b.txt", nullptr, nullptr, fname, nullptr);
  EXPECT_STREQ(fname, "b");
}

}  // namespace
