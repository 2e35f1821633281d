// Windows paths in the calls of the platform layer: both separators, the drive Z: as the root,
// relative paths, double-byte names, and the program's own path as it sees it.
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

namespace {

using ugbm::test::CTempFolder;
using ugbm::test::ReadWholeFile;
using ugbm::test::WriteWholeFile;

TEST(PathTest, PathsTakeBothSeparatorsAndDoubleByteNames) {
  CTempFolder folder;
  ASSERT_TRUE(CreateDirectoryA((folder / "sub").c_str(), nullptr));
  // "表" is 95 5C: its second byte is a backslash, which must not separate.
  std::string name = "\x95\x5C.txt";
  std::string slashed = folder.Path() + "/sub/" + name;
  WriteWholeFile(slashed, "dbcs");
  EXPECT_EQ(ReadWholeFile(folder / ("sub\\" + name)), "dbcs");
  std::string mixed = folder.Path() + "\\sub/" + name;
  EXPECT_EQ(GetFileAttributesA(mixed.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder / "sub\\*.txt").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::string(data.cFileName), name);
  FindClose(find);
}

TEST(PathTest, DriveZIsTheRoot) {
  // /tmp exists on every system the tests run on, natively and under Wine.
  for (const char* path : {"Z:\\", "z:/", "Z:\\tmp", "Z:/tmp/", "z:\\tmp\\"}) {
    SCOPED_TRACE(path);
    DWORD attributes = GetFileAttributesA(path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  }
  EXPECT_EQ(GetFileAttributesA("Z:\\ugbm-no-such-folder\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(PathTest, RelativePathsStayRelativeToTheCurrentFolder) {
  char name[64];
  snprintf(name, sizeof name, "ugbm-relative-%u.tmp", (unsigned)timeGetTime());
  WriteWholeFile(name, "here");
  // The C runtime resolves the same name against the same current folder.
  FILE* stream = fopen(name, "rb");
  ASSERT_NE(stream, nullptr);
  char text[8] = {0};
  EXPECT_EQ(fread(text, 1, sizeof text, stream), 4u);
  fclose(stream);
  EXPECT_STREQ(text, "here");
  EXPECT_TRUE(DeleteFileA(name));
}

TEST(PathTest, AProgramSeesItsFirstArgumentAsItWasStarted) {
  std::string program = ugbm::test::HelperProgram("share_child");
  CTempFolder folder;
  std::string out = folder / "argv0";
  platform::CChildProcess child(program, {"argv0", out});
  int code = -1;
  ASSERT_TRUE(child.Wait(30000, &code));
  ASSERT_EQ(code, 0);
  // Started by a Windows path, a program finds that same path in its first argument.
  EXPECT_EQ(ReadWholeFile(out), program);
}

}  // namespace
