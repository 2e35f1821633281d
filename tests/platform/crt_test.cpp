// File streams of the C runtime opened by Windows path texts (text and binary modes, creating,
// truncating, appending, missing files, share modes), and the current folder and absolute paths.
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <set>
#include <string>

namespace {

using ugbm::test::ReadWholeFile;
using ugbm::test::RemoveTree;
using ugbm::test::WriteWholeFile;

std::string CurrentFolder() {
  char buffer[MAX_PATH + 1] = {0};
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, sizeof buffer);
  return buffer;
}

// A folder of its own in the current folder, named by a relative path text, with a folder "sub"
// in it; removed with everything in it at the end.
class CrtTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Test programs run side by side in one folder: a random name, taken again while in use.
    std::random_device random;
    for (int attempt = 0; attempt < 1000 && m_strFolder.empty(); ++attempt) {
      char name[64];
      snprintf(name, sizeof name, "ugbm-crt-%08x", (unsigned)random());
      if (CreateDirectoryA(name, nullptr)) m_strFolder = name;
    }
    ASSERT_FALSE(m_strFolder.empty());
    ASSERT_TRUE(CreateDirectoryA((m_strFolder + "\\sub").c_str(), nullptr));
  }
  void TearDown() override { EXPECT_TRUE(RemoveTree(m_strFolder)); }

  std::string Relative(const std::string& name) const { return m_strFolder + "\\" + name; }

  // Writes bytes through a stream opened with the mode; false when something failed.
  static bool Write(const std::string& path, const char* mode, const std::string& bytes) {
    FILE* stream = fopen(path.c_str(), mode);
    if (!stream) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && !ferror(stream);
    return fclose(stream) == 0 && ok;
  }

  // Reads a whole file through a stream opened with the mode, in small pieces.
  static std::string Read(const std::string& path, const char* mode) {
    FILE* stream = fopen(path.c_str(), mode);
    EXPECT_NE(stream, nullptr) << path;
    if (!stream) return "";
    std::string bytes;
    char piece[7];
    for (size_t n; (n = fread(piece, 1, sizeof piece, stream)) > 0;) bytes.append(piece, n);
    EXPECT_FALSE(ferror(stream));
    EXPECT_EQ(fclose(stream), 0);
    return bytes;
  }

  std::string m_strFolder;
};

TEST_F(CrtTest, StreamsOpenWindowsPathTexts) {
  char full[MAX_PATH + 1];
  ASSERT_GT(GetFullPathNameA(Relative("sub\\b.bin").c_str(), sizeof full, full, nullptr), 0u);
  ASSERT_EQ(std::string(full).compare(0, 3, "Z:\\"), 0) << full;
  // "表" is 95 5C: its second byte is a backslash, which must not separate.
  struct {
    std::string path, name;
  } cases[] = {
      {Relative("sub\\a.bin"), "a.bin"},
      {full, "b.bin"},
      {m_strFolder + "/sub\\c.bin", "c.bin"},
      {Relative("sub\\\x95\x5C.bin"), "\x95\x5C.bin"},
  };
  std::set<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "line\nend\r\n" + c.name;
    ASSERT_TRUE(Write(c.path, "wb", bytes));
    EXPECT_EQ(ReadWholeFile(Relative("sub\\" + c.name)), bytes);
    EXPECT_EQ(Read(c.path, "rb"), bytes);
    expected.insert(c.name);
  }
  // Each stream made the file it names in "sub", and nothing else.
  std::set<std::string> listed;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(Relative("sub\\*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0)
      listed.insert(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  EXPECT_EQ(listed, expected);
}

TEST_F(CrtTest, TextModeWritesAndReadsLineEndsAsCrLf) {
  struct {
    const char* mode;
    std::string written, file;
  } cases[] = {
      {"wt", "a\nb\n\nc", "a\r\nb\r\n\r\nc"},
      {"w", "a\nb\n", "a\r\nb\r\n"},
      {"wt", "a\r\nb\rc", "a\r\r\nb\rc"},
      {"wb", "a\nb\r\n", "a\nb\r\n"},
  };
  std::string path = Relative("text.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (": " + c.written));
    ASSERT_TRUE(Write(path, c.mode, c.written));
    EXPECT_EQ(Read(path, "rb"), c.file);
    if (c.mode[1] != 'b') {
      EXPECT_EQ(Read(path, "rt"), c.written);
      EXPECT_EQ(Read(path, "r"), c.written);
    }
  }
  // A text read ends at Ctrl-Z.
  ASSERT_TRUE(Write(path, "wb", "a\r\nb\x1A\r\nc"));
  EXPECT_EQ(Read(path, "rt"), "a\nb");
  // The stream calls of the system write through the same translation.
  FILE* stream = fopen(path.c_str(), "wt");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(fputc('\n', stream), '\n');
  EXPECT_GE(fputs("x\ny", stream), 0);
  EXPECT_EQ(fprintf(stream, "%d\n", 7), 2);
  EXPECT_FALSE(ferror(stream));
  EXPECT_EQ(fclose(stream), 0);
  EXPECT_EQ(ReadWholeFile(path), "\r\nx\r\ny7\r\n");
}

TEST_F(CrtTest, TextModeReadsLongFilesWhole) {
  // Many buffers' worth, so that some "\r\n" falls across the end of a read.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "abc\n";
  std::string path = Relative("long.txt");
  ASSERT_TRUE(Write(path, "wt", text));
  EXPECT_EQ(ReadWholeFile(path).size(), text.size() + 20000);
  EXPECT_EQ(Read(path, "rt"), text);
}

TEST_F(CrtTest, WriteModesTruncateOrAppendAndReadSeeks) {
  std::string path = Relative("modes.bin");
  ASSERT_TRUE(Write(path, "wb", "0123456789"));
  ASSERT_TRUE(Write(path, "wt", "ab"));
  EXPECT_EQ(ReadWholeFile(path), "ab");
  ASSERT_TRUE(Write(path, "ab", "cd"));
  ASSERT_TRUE(Write(path, "a", "e\n"));
  EXPECT_EQ(ReadWholeFile(path), "abcde\r\n");

  FILE* stream = fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(fseek(stream, 0, SEEK_END), 0);
  EXPECT_EQ(ftell(stream), 7);
  ASSERT_EQ(fseek(stream, 2, SEEK_SET), 0);
  char bytes[3] = {0};
  EXPECT_EQ(fread(bytes, 1, 2, stream), 2u);
  EXPECT_STREQ(bytes, "cd");
  EXPECT_EQ(ftell(stream), 4);
  EXPECT_NE(fseek(stream, -10, SEEK_CUR), 0);
  ASSERT_EQ(fseek(stream, 4, SEEK_SET), 0);
  EXPECT_EQ(fgetc(stream), 'e');
  EXPECT_EQ(fgetc(stream), '\r');
  EXPECT_EQ(fclose(stream), 0);
}

TEST_F(CrtTest, OpeningAMissingFileFails) {
  for (std::string path : {Relative("missing.bin"), Relative("nofolder\\x.bin")}) {
    SCOPED_TRACE(path);
    errno = 0;
    EXPECT_EQ(fopen(path.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
  }
  errno = 0;
  EXPECT_EQ(fopen(Relative("nofolder\\x.txt").c_str(), "wt"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(fopen(m_strFolder.c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(CrtTest, StreamsShareReadAndWriteButNotDelete) {
  std::string path = Relative("shared.bin");
  WriteWholeFile(path, "data");
  struct {
    DWORD dwAccess, dwShare;
    const char* mode;
    bool opens;
  } cases[] = {
      {GENERIC_READ, 0, "rb", false},
      {GENERIC_READ, FILE_SHARE_READ, "rb", true},
      {GENERIC_READ, FILE_SHARE_READ, "ab", false},
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, "r+b", true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, "ab", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (" while held sharing " + std::to_string(c.dwShare)));
    HANDLE held = CreateFileA(path.c_str(), c.dwAccess, c.dwShare, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    errno = 0;
    FILE* stream = fopen(path.c_str(), c.mode);
    EXPECT_EQ(stream != nullptr, c.opens);
    if (stream) fclose(stream);
    else EXPECT_EQ(errno, EACCES);
    CloseHandle(held);
  }
  // While a stream is open the file can be read and written by others but not deleted.
  FILE* stream = fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  HANDLE other = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  fclose(stream);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(CurrentFolderTest, AnswersTheFolderAsAWindowsPath) {
  std::string current = CurrentFolder();
  EXPECT_EQ(current.compare(0, 3, "Z:\\"), 0) << current;
  DWORD attributes = GetFileAttributesA(current.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  DWORD length = static_cast<DWORD>(current.size());
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);
  char buffer[MAX_PATH + 1];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetCurrentDirectoryA(length, buffer), length + 1);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(GetCurrentDirectoryA(length + 1, buffer), length);
  EXPECT_EQ(std::string(buffer), current);
}

TEST(CurrentFolderTest, FullPathNamesResolveTheirText) {
  std::string current = CurrentFolder();
  std::string here = current + "\\";
  size_t up = current.find_last_of('\\');
  std::string parent = up == 2 ? current.substr(0, 3) : current.substr(0, up);
  size_t parentUp = parent.find_last_of('\\');
  const char* parentPart = parentUp + 1 < parent.size() ? parent.c_str() + parentUp + 1 : nullptr;
  struct {
    std::string name, full;
    const char* part;  // the last component, null when the path ends with a backslash
  } cases[] = {
      {"a\\b.txt", here + "a\\b.txt", "b.txt"},
      {"a/b//c\\", here + "a\\b\\c\\", nullptr},
      {"a\\..\\b\\.\\c", here + "b\\c", "c"},
      {".", current, current.c_str() + up + 1},
      {"..", parent, parentPart},
      {"Z:\\tmp\\.\\x\\..\\y", "Z:\\tmp\\y", "y"},
      {"Z:/tmp//a", "Z:\\tmp\\a", "a"},
      {"Z:\\tmp\\.", "Z:\\tmp", "tmp"},
      {"Z:\\tmp\\x\\..\\", "Z:\\tmp\\", nullptr},
      {"Z:\\..\\..", "Z:\\", nullptr},
      {"Z:\\tmp\\a..\\b", "Z:\\tmp\\a.\\b", "b"},
      {"Z:\\tmp\\a. ", "Z:\\tmp\\a", "a"},
      {"\\tmp\\a", "Z:\\tmp\\a", "a"},
      {"Z:tmp", here + "tmp", "tmp"},
      {"C:x\\y", "C:\\x\\y", "y"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x", "x"},
      {"Z:\\a\\\x95\x5C", "Z:\\a\\\x95\x5C", "\x95\x5C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[MAX_PATH + 1];
    LPSTR part = buffer;
    DWORD length = GetFullPathNameA(c.name.c_str(), sizeof buffer, buffer, &part);
    ASSERT_EQ(length, c.full.size());
    EXPECT_EQ(std::string(buffer), c.full);
    if (!c.part) {
      EXPECT_EQ(part, nullptr);
    } else {
      ASSERT_NE(part, nullptr);
      EXPECT_STREQ(part, std::string(c.part).c_str());
    }
  }
  // Without room it answers the size needed, terminator included, and leaves the buffer alone.
  char buffer[MAX_PATH + 1];
  memset(buffer, 'x', sizeof buffer);
  DWORD needed = static_cast<DWORD>(here.size()) + 2;
  EXPECT_EQ(GetFullPathNameA("a", 0, nullptr, nullptr), needed);
  EXPECT_EQ(GetFullPathNameA("a", needed - 1, buffer, nullptr), needed);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(GetFullPathNameA("a", needed, buffer, nullptr), needed - 1);
  EXPECT_EQ(std::string(buffer), here + "a");
}

}  // namespace
