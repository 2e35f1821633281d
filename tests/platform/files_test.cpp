// The file, folder and name calls of the platform layer, pinned to the behaviour of the real API.
#include "platform/testing/process.h"
#include "platform/testing/wine.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <stdio.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using ugbm::test::CTempFolder;
using ugbm::test::ReadWholeFile;
using ugbm::test::WriteWholeFile;

// The tests below mostly share one pattern: make a CTempFolder, open files through Open into a
// CHandle, make the call under test, then compare its result and the last error with what the real
// API gives. The last error belongs to the latest call that set it, so it has to be read before
// another API call can replace it.
const DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// The three share bits are 1, 2 and 4, so this is 7, and counting from 0 up to it visits each
// combination of share modes once.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file handle closed when it goes.
class CHandle {
public:
  // Takes ownership of the handle. A failed CreateFileA answers INVALID_HANDLE_VALUE, not null, so
  // its result can be wrapped unchecked and asked with IsOpen. No API call is made here, so
  // GetLastError still tells about the open afterwards.
  explicit CHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  ~CHandle() { Close(); }
  // Two owners would close one handle twice, and the second close could hit a handle opened since
  // under the same value. With no move either, lists of handles have to hold CHandle through
  // unique_ptr.
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_h; }
  // May be called again, and the destructor may follow an explicit call: the handle is set back to
  // INVALID_HANDLE_VALUE, which makes the next call do nothing.
  void Close() {
    if (IsOpen()) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }

private:
  HANDLE m_h;
};

// Answers the raw handle, which the caller must close, and leaves the last error as CreateFileA
// set it. With the default disposition a missing file is an error and an existing one keeps its
// content.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Writes at the file pointer and moves it on by the count answered. A failed call is reported
// without stopping the test.
DWORD Write(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr));
  return written;
}

// Reads at most length bytes from the file pointer and cuts the string to what arrived. The end of
// the file is a success with zero bytes, so it gives an empty string.
std::string Read(HANDLE file, DWORD length) {
  std::string bytes(length, '\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, &bytes[0], length, &read, nullptr));
  bytes.resize(read);
  return bytes;
}

// Moves the pointer to a 64-bit position from the start; answers the new position.
unsigned long long Seek(HANDLE file, unsigned long long position) {
  // The high word goes in and comes back through the same variable: position 0x100000005 goes in
  // as high 1 and low 5, and the new position is put together from both words.
  LONG high = (LONG)(position >> 32);
  // With a high word given, the low one counts as unsigned, so the casts only carry its 32 bits
  // through the signed parameter.
  DWORD low = SetFilePointer(file, (LONG)(DWORD)position, &high, FILE_BEGIN);
  return ((unsigned long long)(DWORD)high << 32) | low;
}

// Joins the two halves GetFileSize gives: high 1 and low 5 make 0x100000005.
unsigned long long Size(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  return ((unsigned long long)high << 32) | low;
}

// True for folders as well as files. A failed query sets the last error, so an error still wanted
// must be read before this is called.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The last error after a call that must fail.
template <class T>
DWORD ErrorOf(T result, T failure) {
  // The call under test has already run as an argument, so its error is taken first, before the
  // comparison can do anything that changes it.
  DWORD error = GetLastError();
  EXPECT_EQ(result, failure);
  return error;
}

// ---------------------------------------------------------------------------------------------
// Opening and creating.

struct DispositionCase {
  const char* name;
  DWORD disposition;
  // Whether the file is there, holding "old", before the call.
  bool exists;
  bool opens;
  DWORD error;  // the last error after the call
  // The content expected after the handle is closed; null when no file may exist then.
  const char* contentAfter;
};

// Pairs four dispositions with a missing and a present file. CREATE_ALWAYS and OPEN_ALWAYS succeed
// on a present file and still leave ERROR_ALREADY_EXISTS, which is how a caller learns that the
// file was there.
TEST(CreateFileTest, DispositionsCreateTruncateOrKeep) {
  const DispositionCase cases[] = {
      {"CREATE_NEW, missing", CREATE_NEW, false, true, 0, ""},
      {"CREATE_NEW, present", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {"CREATE_ALWAYS, missing", CREATE_ALWAYS, false, true, 0, ""},
      {"CREATE_ALWAYS, present", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {"OPEN_EXISTING, missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"OPEN_EXISTING, present", OPEN_EXISTING, true, true, 0, "old"},
      {"OPEN_ALWAYS, missing", OPEN_ALWAYS, false, true, 0, ""},
      {"OPEN_ALWAYS, present", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
  };
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a file made by one case is not present in the next.
    CTempFolder folder;
    std::string path = folder / "f";
    if (c.exists) WriteWholeFile(path, "old");
    // A value none of the cases expects: a 0 read afterwards shows that the call itself cleared
    // the error, not that nothing touched it.
    SetLastError(1234);
    CHandle file(Open(path, kRW, 0, c.disposition));
    DWORD error = GetLastError();
    EXPECT_EQ(file.IsOpen(), c.opens);
    if (c.opens || c.error) {
      EXPECT_EQ(error, c.error);
    }
    // The handle shares nothing, so it must be closed before the file can be opened again to read
    // its content.
    file.Close();
    if (c.contentAfter) EXPECT_EQ(ReadWholeFile(path), c.contentAfter);
    else EXPECT_FALSE(Exists(path));
  }
}

// Checks which error each refusal gives. A folder answers ERROR_ACCESS_DENIED to an open but
// ERROR_FILE_EXISTS to CREATE_NEW, and a path that leads through a file counts as a missing path,
// not as a missing file.
TEST(CreateFileTest, RefusesFoldersMissingFoldersAndWritingReadOnlyFiles) {
  CTempFolder folder;
  std::string file = folder / "file", readOnly = folder / "ro";
  WriteWholeFile(file, "x");
  WriteWholeFile(readOnly, "x");
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    std::string path;
    DWORD access, disposition, error;
    bool wineDeparts;  // Wine run as root lets a read-only file be opened for writing or replaced
  } cases[] = {
      {folder.Path(), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED, false},
      {folder.Path(), GENERIC_READ, OPEN_ALWAYS, ERROR_ACCESS_DENIED, false},
      {folder.Path(), GENERIC_READ, CREATE_NEW, ERROR_FILE_EXISTS, false},
      {folder / "missing\\f", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, false},
      {folder / "missing\\f", GENERIC_WRITE, CREATE_NEW, ERROR_PATH_NOT_FOUND, false},
      {file + "\\f", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, false},
      {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, false},
      {readOnly, GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED, true},
      {readOnly, kRW, OPEN_ALWAYS, ERROR_ACCESS_DENIED, true},
      {readOnly, GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " disposition " + std::to_string(c.disposition));
    if (c.wineDeparts && platform::RunsUnderWine()) continue;
    CHandle file(Open(c.path, c.access, kShareAll, c.disposition));
    DWORD error = GetLastError();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(error, c.error);
  }
  // The refused CREATE_ALWAYS must not have emptied the file on its way to failing.
  EXPECT_EQ(ReadWholeFile(readOnly), "x");
  // Reading a read-only file, or opening it without access, is allowed.
  CHandle reader(Open(readOnly, GENERIC_READ, FILE_SHARE_READ));
  EXPECT_TRUE(reader.IsOpen());
  // This asks for no sharing while the reader is still open, and succeeds because an open without
  // access takes no part in the share check.
  CHandle noAccess(Open(readOnly, 0, 0));
  EXPECT_TRUE(noAccess.IsOpen());
  reader.Close();
  noAccess.Close();
  // DeleteFileA refuses a read-only file, so the attribute is taken off before the folder goes.
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---------------------------------------------------------------------------------------------
// Reading, writing, the file pointer and the size.

TEST(FileIoTest, ReadsAndWritesAtThePointer) {
  CTempFolder folder;
  // Declared after the folder, so it is destroyed first and the file is closed by the time the
  // folder goes.
  CHandle file(Open(folder / "f", kRW, 0, CREATE_NEW));
  ASSERT_TRUE(file.IsOpen());
  // Leaves the pointer at 11, the end of the file, which is why the read that follows gets
  // nothing.
  EXPECT_EQ(Write(file.Get(), "hello world"), 11u);
  EXPECT_EQ(Read(file.Get(), 4), "");  // at the end: success, nothing read
  EXPECT_EQ(Seek(file.Get(), 6), 6u);
  // Asks for 100 bytes and gets the 5 that lie between position 6 and the end at 11.
  EXPECT_EQ(Read(file.Get(), 100), "world");
  // Writing past the end fills the gap with zero bytes.
  EXPECT_EQ(Seek(file.Get(), 13), 13u);
  EXPECT_EQ(Write(file.Get(), "!"), 1u);
  // One byte written at 13 makes the size 14; positions 11 and 12 are the gap.
  EXPECT_EQ(Size(file.Get()), 14u);
  Seek(file.Get(), 0);
  // The length is given because the text holds zero bytes; without it the string would end after
  // "hello world".
  EXPECT_EQ(Read(file.Get(), 100), std::string("hello world\0\0!", 14));
}

TEST(FileIoTest, AccessDecidesWhatAHandleMayDo) {
  CTempFolder folder;
  std::string path = folder / "f";
  WriteWholeFile(path, "abc");
  char byte = 0;
  // Starts at 7 so that the check for 0 below shows that the failed WriteFile reset the count.
  DWORD count = 7;
  {
    CHandle reader(Open(path, GENERIC_READ, kShareAll));
    EXPECT_EQ(ErrorOf(WriteFile(reader.Get(), "x", 1, &count, nullptr), FALSE), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(count, 0u);
    DWORD error = ErrorOf(SetEndOfFile(reader.Get()), FALSE);
    // Wine answers ERROR_INVALID_HANDLE here.
    if (!platform::RunsUnderWine()) {
      EXPECT_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
    }
  }
  {
    CHandle writer(Open(path, GENERIC_WRITE, kShareAll));
    EXPECT_EQ(ErrorOf(ReadFile(writer.Get(), &byte, 1, &count, nullptr), FALSE), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(Write(writer.Get(), "x"), 1u);
  }
  {
    // Opening without access works, but the handle can neither read nor write.
    CHandle none(Open(path, 0, kShareAll));
    ASSERT_TRUE(none.IsOpen());
    EXPECT_FALSE(ReadFile(none.Get(), &byte, 1, &count, nullptr));
    EXPECT_FALSE(WriteFile(none.Get(), "x", 1, &count, nullptr));
  }
  // Only the first byte changed: opening an existing file for writing puts the pointer at 0 and
  // cuts nothing off.
  EXPECT_EQ(ReadWholeFile(path), "xbc");
}

struct SeekCase {
  const char* name;
  // Where the pointer stands before the call.
  LONGLONG start;
  LONG low;
  // Whether a high word is passed. Without one, the low word is a signed 32-bit distance; with
  // one, the two words form a single signed 64-bit distance.
  bool withHigh;
  // A negative distance needs -1 here to carry the sign: high -1 with low -3 means -3, while high
  // 0 with low -1 means 4294967295.
  LONG high;
  DWORD method;
  bool fails;
  // For a failing case this equals start, since a refused move leaves the pointer where it was.
  LONGLONG expected;  // the position after the call
};

// The file is 10 bytes long, so the moves from its end count from 10: -4 lands on 6, 100 lands on
// 110 and is allowed, and -11 would land on -1 and is refused.
TEST(FileIoTest, SetFilePointerMovesIn64BitsAndRefusesNegativePositions) {
  const SeekCase cases[] = {
      {"begin", 3, 5, true, 0, FILE_BEGIN, false, 5},
      {"current forward", 3, 5, true, 0, FILE_CURRENT, false, 8},
      {"current back", 8, -3, true, -1, FILE_CURRENT, false, 5},
      {"end", 3, 0, true, 0, FILE_END, false, 10},
      {"end back", 3, -4, true, -1, FILE_END, false, 6},
      {"past the end", 0, 100, true, 0, FILE_END, false, 110},
      {"high word", 0, 7, true, 1, FILE_BEGIN, false, 0x100000007ll},
      {"low word alone is unsigned", 0, -1, true, 0, FILE_BEGIN, false, 0xFFFFFFFFll},
      {"without high word, signed", 8, -2, false, 0, FILE_CURRENT, false, 6},
      {"negative from begin", 3, -1, true, -1, FILE_BEGIN, true, 3},
      {"negative from current", 3, -4, true, -1, FILE_CURRENT, true, 3},
      {"negative from end", 3, -11, true, -1, FILE_END, true, 3},
      {"negative, without high word", 3, -1, false, 0, FILE_BEGIN, true, 3},
  };
  CTempFolder folder;
  CHandle file(Open(folder / "f", kRW, 0, CREATE_NEW));
  Write(file.Get(), "0123456789");
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets its own start, so none depends on where the one before it left the pointer.
    Seek(file.Get(), (unsigned long long)c.start);
    LONG high = c.high;
    // Set to a known value so that the check for 0 below shows the call cleared the error. That is
    // the only way to tell position 0xFFFFFFFF from a failure, as both answer the same low word.
    SetLastError(1234);
    DWORD low = SetFilePointer(file.Get(), c.low, c.withHigh ? &high : nullptr, c.method);
    DWORD error = GetLastError();
    if (c.fails) {
      EXPECT_EQ(low, INVALID_SET_FILE_POINTER);
      EXPECT_EQ(error, (DWORD)ERROR_NEGATIVE_SEEK);
    } else {
      unsigned long long got = ((unsigned long long)(DWORD)(c.withHigh ? high : 0) << 32) | low;
      // The call replaced high with the upper half of the new position. Without a high word only
      // the lower half comes back, so only that is compared.
      if (c.withHigh) EXPECT_EQ(got, (unsigned long long)c.expected);
      else EXPECT_EQ(low, (DWORD)c.expected);
      // A low word that looks like the failure value must leave no error behind.
      if (low == INVALID_SET_FILE_POINTER) {
        EXPECT_EQ(error, 0u);
      }
    }
    LONG zero = 0;
    // A move by zero from the current place reads the pointer without changing it, which also
    // shows that a refused move left it alone.
    DWORD position = SetFilePointer(file.Get(), 0, &zero, FILE_CURRENT);
    EXPECT_EQ(((unsigned long long)(DWORD)zero << 32) | position, (unsigned long long)c.expected);
  }
  EXPECT_EQ(Size(file.Get()), 10u);  // moving the pointer never changes the size
}

TEST(FileIoTest, SetEndOfFileGrowsAndShrinksPast4GiB) {
  CTempFolder folder;
  CHandle file(Open(folder / "f", kRW, 0, CREATE_NEW));
  Write(file.Get(), "abcdef");
  // 4 GiB - 1: the low word of the size is INVALID_FILE_SIZE, which is no failure.
  ASSERT_EQ(Seek(file.Get(), 0xFFFFFFFFull), 0xFFFFFFFFull);
  // SetEndOfFile puts the end at the file pointer, so each change of size here is a Seek followed
  // by this call, for growing and for shrinking.
  ASSERT_TRUE(SetEndOfFile(file.Get()));
  // Starts at 7 so that the 0 expected below must come from the call.
  DWORD high = 7;
  SetLastError(1234);
  EXPECT_EQ(GetFileSize(file.Get(), &high), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(high, 0u);
  ASSERT_EQ(Seek(file.Get(), 0x100000005ull), 0x100000005ull);
  ASSERT_TRUE(SetEndOfFile(file.Get()));
  EXPECT_EQ(Size(file.Get()), 0x100000005ull);
  EXPECT_EQ(Seek(file.Get(), 0x100000000ull), 0x100000000ull);
  // Only 5 bytes lie between 0x100000000 and the end at 0x100000005, and bytes gained by growing
  // read as zero.
  EXPECT_EQ(Read(file.Get(), 10), std::string(5, '\0'));
  // Shrinking keeps what lies before the new end.
  Seek(file.Get(), 3);
  ASSERT_TRUE(SetEndOfFile(file.Get()));
  EXPECT_EQ(Size(file.Get()), 3u);
  Seek(file.Get(), 0);
  EXPECT_EQ(Read(file.Get(), 10), "abc");
}

// A reader keeps its place through reads to the end, moves of the pointer and a cut of the file
// by another open, whether it shares writing or not.
TEST(FileIoTest, ReadersKeepTheirPlaceToTheEnd) {
  // The last entry shares nothing, yet the replacing open at the end must get in even then,
  // because it asks for no access.
  const DWORD shares[] = {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0};
  for (DWORD share : shares) {
    SCOPED_TRACE("share " + std::to_string(share));
    CTempFolder folder;
    std::string path = folder / "f";
    WriteWholeFile(path, "hello");
    CHandle reader(Open(path, GENERIC_READ, share));
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(Read(reader.Get(), 3), "hel");
    EXPECT_EQ(Read(reader.Get(), 10), "lo");
    EXPECT_EQ(Read(reader.Get(), 10), "");
    EXPECT_EQ(Seek(reader.Get(), 1), 1u);
    EXPECT_EQ(Read(reader.Get(), 10), "ello");
    // The pointer stands at 5 after the read to the end, so -2 gives 3. Without a high word the
    // distance is signed, and the answer is the new position.
    EXPECT_EQ(SetFilePointer(reader.Get(), -2, nullptr, FILE_CURRENT), 3u);
    EXPECT_EQ(Read(reader.Get(), 10), "lo");
    // The end is at 5, so -1 from there is 4.
    EXPECT_EQ(SetFilePointer(reader.Get(), -1, nullptr, FILE_END), 4u);
    EXPECT_EQ(Read(reader.Get(), 10), "o");
    // A position past the end is allowed; reading there succeeds with no bytes and does not grow
    // the file.
    EXPECT_EQ(Seek(reader.Get(), 9), 9u);
    EXPECT_EQ(Read(reader.Get(), 10), "");
    // An open that replaces the file without any access is let in beside every reader.
    Seek(reader.Get(), 0);
    CHandle replacing(Open(path, 0, kShareAll, CREATE_ALWAYS));
    ASSERT_TRUE(replacing.IsOpen());
    // The reader's own handle sees the cut at once: nothing is left to read at 0 and the size is
    // 0.
    EXPECT_EQ(Read(reader.Get(), 10), "");
    EXPECT_EQ(Size(reader.Get()), 0u);
  }
}

TEST(FileIoTest, CallsOnClosedOrBogusHandlesFail) {
  CTempFolder folder;
  // A plain HANDLE, because the test closes it itself and then tries to close it once more.
  HANDLE file = Open(folder / "f", kRW, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(file));
  DWORD count = 0;
  char byte;
  // Comes right after the first close, before another open could be given the same handle value
  // and turn this into a valid close.
  EXPECT_EQ(ErrorOf(CloseHandle(file), FALSE), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(ErrorOf(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &count, nullptr), FALSE), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(ErrorOf(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE), (DWORD)ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------------------------
// Names and folders.

TEST(NamesTest, DeleteFileRemovesFilesOnly) {
  CTempFolder folder;
  std::string file = folder / "f", readOnly = folder / "ro";
  WriteWholeFile(file, "x");
  WriteWholeFile(readOnly, "x");
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileA(file.c_str()));
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(ErrorOf(DeleteFileA(file.c_str()), FALSE), (DWORD)ERROR_FILE_NOT_FOUND);
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, while a missing last name gives
  // ERROR_FILE_NOT_FOUND. The other name calls below keep the same distinction.
  EXPECT_EQ(ErrorOf(DeleteFileA((folder / "no\\f").c_str()), FALSE), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ErrorOf(DeleteFileA(folder.Path().c_str()), FALSE), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(ErrorOf(DeleteFileA(readOnly.c_str()), FALSE), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(readOnly));
  // The read-only attribute alone stood in the way: once it is off, the same call works.
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA(readOnly.c_str()));
}

TEST(NamesTest, MoveFileRenamesFilesAndFoldersButNeverReplaces) {
  CTempFolder folder;
  std::string file = folder / "f", sub = folder / "sub";
  WriteWholeFile(file, "content");
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  WriteWholeFile(sub + "\\inner", "i");
  // The target is in another folder, so this moves the file as well as renaming it.
  EXPECT_TRUE(MoveFileA(file.c_str(), (sub + "\\moved").c_str()));
  EXPECT_EQ(ReadWholeFile(sub + "\\moved"), "content");
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(MoveFileA(sub.c_str(), (folder / "renamed").c_str()));
  EXPECT_EQ(ReadWholeFile(folder / "renamed\\inner"), "i");

  // The name is free after the move, so this makes a second file whose content differs from the
  // moved one. That lets the checks below tell which of them survived a refused move.
  WriteWholeFile(file, "new");
  std::string moved = folder / "renamed\\moved";
  EXPECT_EQ(ErrorOf(MoveFileA(file.c_str(), moved.c_str()), FALSE), (DWORD)ERROR_ALREADY_EXISTS);
  // A folder at the target is refused with the same error as a file; the file is not moved into
  // it.
  EXPECT_EQ(ErrorOf(MoveFileA(file.c_str(), (folder / "renamed").c_str()), FALSE), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadWholeFile(moved), "content");
  EXPECT_EQ(ReadWholeFile(file), "new");
  EXPECT_EQ(ErrorOf(MoveFileA((folder / "none").c_str(), (folder / "x").c_str()), FALSE), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrorOf(MoveFileA(file.c_str(), (folder / "no\\x").c_str()), FALSE), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(NamesTest, CreateAndRemoveDirectory) {
  CTempFolder folder;
  std::string sub = folder / "sub", file = folder / "f";
  WriteWholeFile(file, "x");
  EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_EQ(ErrorOf(CreateDirectoryA(sub.c_str(), nullptr), FALSE), (DWORD)ERROR_ALREADY_EXISTS);
  // A file under that name blocks the folder too, and the error does not tell which of the two is
  // there.
  EXPECT_EQ(ErrorOf(CreateDirectoryA(file.c_str(), nullptr), FALSE), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ErrorOf(CreateDirectoryA((folder / "no\\x").c_str(), nullptr), FALSE), (DWORD)ERROR_PATH_NOT_FOUND);

  WriteWholeFile(sub + "\\inner", "i");
  EXPECT_EQ(ErrorOf(RemoveDirectoryA(sub.c_str()), FALSE), (DWORD)ERROR_DIR_NOT_EMPTY);
  // Naming a file is an error of its own kind, and the file must still exist afterwards.
  EXPECT_EQ(ErrorOf(RemoveDirectoryA(file.c_str()), FALSE), (DWORD)ERROR_DIRECTORY);
  EXPECT_EQ(ErrorOf(RemoveDirectoryA((folder / "none").c_str()), FALSE), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Exists(file));
  // RemoveDirectoryA takes only an empty folder, so the inner file has to go first.
  ASSERT_TRUE(DeleteFileA((sub + "\\inner").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(sub.c_str()));
  EXPECT_FALSE(Exists(sub));
}

TEST(NamesTest, AttributesTellFoldersAndReadOnlyFiles) {
  CTempFolder folder;
  std::string file = folder / "f";
  WriteWholeFile(file, "x");
  // Only these two bits are compared, since the system may set others, such as the archive bit, on
  // a new file.
  const DWORD kKinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
  EXPECT_EQ(GetFileAttributesA(folder.Path().c_str()) & kKinds, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & kKinds, 0u);
  EXPECT_EQ(ErrorOf(GetFileAttributesA((folder / "none").c_str()), INVALID_FILE_ATTRIBUTES), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrorOf(GetFileAttributesA((folder / "no\\x").c_str()), INVALID_FILE_ATTRIBUTES), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ErrorOf(SetFileAttributesA((folder / "none").c_str(), FILE_ATTRIBUTE_NORMAL), FALSE), (DWORD)ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & kKinds, (DWORD)FILE_ATTRIBUTE_READONLY);
  // The directory attribute cannot be given to a file.
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & kKinds, (DWORD)FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & kKinds, 0u);
  // Opening for writing shows that the attribute has really gone, not just that it is no longer
  // reported.
  CHandle writer(Open(file, GENERIC_WRITE, 0));
  EXPECT_TRUE(writer.IsOpen());

  // A folder stays a usable folder whatever is set on it.
  ASSERT_TRUE(SetFileAttributesA(folder.Path().c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(folder.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  WriteWholeFile(folder / "g", "y");
  EXPECT_TRUE(SetFileAttributesA(folder.Path().c_str(), FILE_ATTRIBUTE_NORMAL));
}

TEST(NamesTest, TempPathIsAFolderWithATrailingBackslash) {
  char path[MAX_PATH + 1];
  // On success the length leaves out the terminator; when the buffer is too small the answer is
  // the size needed, which includes it.
  DWORD length = GetTempPathA(sizeof path, path);
  ASSERT_GT(length, 3u);
  ASSERT_LT(length, (DWORD)sizeof path);
  EXPECT_EQ(strlen(path), length);
  EXPECT_EQ(path[1], ':');
  EXPECT_EQ(path[length - 1], '\\');
  EXPECT_NE(GetFileAttributesA(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Too small a buffer: the size needed, terminator included, and the buffer left alone.
  char small[4] = {'a', 'b', 'c', 0};
  EXPECT_EQ(GetTempPathA(sizeof small, small), length + 1);
  // A buffer of exactly length bytes has no room for the terminator. A path of 8 characters needs
  // 9 bytes, so passing 8 is refused with the answer 9.
  EXPECT_EQ(GetTempPathA(length, path), length + 1);
  EXPECT_STREQ(small, "abc");
}

// ---------------------------------------------------------------------------------------------
// Listing folders.

// Every entry a listing gives, as "name:d" for folders and "name:size" for files.
std::vector<std::string> List(const std::string& pattern, DWORD* error) {
  std::vector<std::string> entries;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  *error = GetLastError();
  // Nothing matched or the path is wrong. There is no handle to close, and the error already
  // stored says which it was.
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    // FindFirstFileA has filled in the first entry already, so the loop uses the data before it
    // asks for the next one.
    bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back(std::string(data.cFileName) + ":" +
                      (isFolder ? std::string("d") : std::to_string(data.nFileSizeLow)));
  } while (FindNextFileA(find, &data));
  *error = GetLastError();
  // The error that ended the listing is stored before this call, which could replace it.
  EXPECT_TRUE(FindClose(find));
  return entries;
}

// Pins the pattern rules: "*.*" also matches a name without a dot, letter case does not count, and
// a name without wildcards lists just that entry. A listing that ends normally leaves
// ERROR_NO_MORE_FILES, and one that matches nothing leaves ERROR_FILE_NOT_FOUND.
TEST(FindTest, ListsMatchingNamesWithDotsFirst) {
  CTempFolder folder;
  WriteWholeFile(folder / "a.txt", "abc");
  WriteWholeFile(folder / "noext", "");
  WriteWholeFile(folder / "b.dat", "12345");
  ASSERT_TRUE(CreateDirectoryA((folder / "sub").c_str(), nullptr));
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;  // after "." and ".." when dots is set, in any order
    bool dots;
    DWORD error;
  } cases[] = {
      {"*.*", {"a.txt:3", "b.dat:5", "noext:0", "sub:d"}, true, ERROR_NO_MORE_FILES},
      {"*", {"a.txt:3", "b.dat:5", "noext:0", "sub:d"}, true, ERROR_NO_MORE_FILES},
      {"*.txt", {"a.txt:3"}, false, ERROR_NO_MORE_FILES},
      {"*.TXT", {"a.txt:3"}, false, ERROR_NO_MORE_FILES},
      {"?.dat", {"b.dat:5"}, false, ERROR_NO_MORE_FILES},
      {"b.dat", {"b.dat:5"}, false, ERROR_NO_MORE_FILES},
      {"sub", {"sub:d"}, false, ERROR_NO_MORE_FILES},
      {"z*", {}, false, ERROR_FILE_NOT_FOUND},
      {"none", {}, false, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    DWORD error = 0;
    std::vector<std::string> got = List(folder / c.pattern, &error);
    EXPECT_EQ(error, c.error);
    // The two dot entries are checked by position and then removed, so that the others can be
    // compared without regard to order.
    if (c.dots) {
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[0], ".:d");
      EXPECT_EQ(got[1], "..:d");
      got.erase(got.begin(), got.begin() + 2);
    }
    // The expected names in the table are written in sorted order, so sorting the result is enough
    // to compare them.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
  DWORD error = 0;
  // Needs a drive Z: whose root has at least one entry.
  std::vector<std::string> root = List("Z:\\*.*", &error);
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root[0], ".:d");  // the root of a drive has neither "." nor ".."
  EXPECT_TRUE(List(folder / "missing\\*.*", &error).empty());
  EXPECT_EQ(error, (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(FindTest, EntriesDeletedDuringAListingAreListedOnce) {
  CTempFolder folder;
  std::set<std::string> created;
  for (int i = 0; i < 50; ++i) {
    std::string name = "f" + std::to_string(i);
    WriteWholeFile(folder / name, "x");
    created.insert(name);
  }
  // Keeps repeats, unlike a set: a name listed twice would make its size larger than the 50
  // created, even though the sets of names still matched.
  std::multiset<std::string> seen;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder / "*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    std::string name = data.cFileName;
    // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
    if (name == "." || name == "..") continue;
    seen.insert(name);
    EXPECT_TRUE(DeleteFileA((folder / name).c_str())) << name;
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  FindClose(find);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), created);
  EXPECT_EQ(seen.size(), created.size());
}

// ---------------------------------------------------------------------------------------------
// Share modes.

// Whether a second open is allowed beside a first one, as Windows decides it: each one's
// access must be shared by the other; an open without access is never in the way.
bool SharingAllows(DWORD firstAccess, DWORD firstShare, DWORD secondAccess, DWORD secondShare) {
  // Turns an access into the share bits another open must grant for it: reading needs
  // FILE_SHARE_READ, writing needs FILE_SHARE_WRITE, and kRW needs both.
  auto asShare = [](DWORD access) {
    return ((access & GENERIC_READ) ? FILE_SHARE_READ : 0u) | ((access & GENERIC_WRITE) ? FILE_SHARE_WRITE : 0u);
  };
  if (firstAccess == 0 || secondAccess == 0) return true;
  // A bit left over is an access the other side does not share. If the first open shares only
  // reading (1) and the second wants kRW (3), 3 & ~1 leaves 2, so the second is refused whatever
  // it shares itself.
  return (asShare(secondAccess) & ~firstShare) == 0 && (asShare(firstAccess) & ~secondShare) == 0;
}

// Tries 4 accesses with 8 share modes on each side, 1024 pairs in all, and compares each outcome
// with SharingAllows.
TEST(ShareTest, HandlesOfOneProcessFollowTheShareModes) {
  const DWORD accesses[] = {0, GENERIC_READ, GENERIC_WRITE, kRW};
  CTempFolder folder;
  std::string path = folder / "f";
  WriteWholeFile(path, "x");
  for (DWORD a1 : accesses)
    for (DWORD s1 = 0; s1 <= kShareAll; ++s1)
      for (DWORD a2 : accesses)
        for (DWORD s2 = 0; s2 <= kShareAll; ++s2) {
          // The two generic access bits are the top ones, so the shift prints 2 for reading, 1 for
          // writing, 3 for both and 0 for neither.
          SCOPED_TRACE("first " + std::to_string(a1 >> 30) + "/" + std::to_string(s1) +
                       ", second " + std::to_string(a2 >> 30) + "/" + std::to_string(s2));
          CHandle first(Open(path, a1, s1));
          ASSERT_TRUE(first.IsOpen());
          // Both handles close at the end of each round, so no claim reaches the next pair.
          CHandle second(Open(path, a2, s2));
          bool allowed = SharingAllows(a1, s1, a2, s2);
          EXPECT_EQ(second.IsOpen(), allowed);
          if (!allowed) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
          }
        }
}

TEST(ShareTest, OpenFilesAreDeletedOrMovedOnlyWithDeleteSharing) {
  CTempFolder folder;
  std::string path = folder / "f", moved = folder / "g";
  WriteWholeFile(path, "x");
  {
    // Shares reading and writing but not deletion, and a move needs delete sharing just as a
    // deletion does.
    CHandle held(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(ErrorOf(DeleteFileA(path.c_str()), FALSE), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ErrorOf(MoveFileA(path.c_str(), moved.c_str()), FALSE), (DWORD)ERROR_SHARING_VIOLATION);
    // A failed open of the same file leaves nothing behind that would refuse the others.
    EXPECT_FALSE(CHandle(Open(path, kRW, 0)).IsOpen());
  }
  EXPECT_TRUE(Exists(path));
  {
    CHandle held(Open(path, GENERIC_READ, kShareAll));
    EXPECT_TRUE(MoveFileA(path.c_str(), moved.c_str()));
    // The handle stays with the file, not with its name, so it still reads the content after the
    // move.
    EXPECT_EQ(Read(held.Get(), 10), "x");
  }
  // Delete sharing alone is enough for DeleteFileA, even while this handle may read and write.
  CHandle held(Open(moved, kRW, FILE_SHARE_DELETE));
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
}

TEST(ShareTest, ClosingAHandleEndsItsClaim) {
  CTempFolder folder;
  std::string path = folder / "f";
  CHandle first(Open(path, kRW, 0, CREATE_NEW));
  ASSERT_TRUE(first.IsOpen());
  EXPECT_FALSE(CHandle(Open(path, GENERIC_READ, kShareAll)).IsOpen());
  // An existing file that a creating open cannot claim keeps its content.
  Write(first.Get(), "kept");
  // CREATE_ALWAYS would empty the file, so the share check has to refuse it before anything is
  // cut.
  EXPECT_EQ(ErrorOf(Open(path, kRW, kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE), (DWORD)ERROR_SHARING_VIOLATION);
  first.Close();
  EXPECT_EQ(ReadWholeFile(path), "kept");
  CHandle second(Open(path, kRW, 0));
  EXPECT_TRUE(second.IsOpen());
}

// A closed handle's claim ends at once, also while another thread starts child processes (a
// child holds what the parent had open until it runs its program).
TEST(ShareTest, ClosingAHandleEndsItsClaimWhileChildrenStart) {
  CTempFolder folder;
  std::string path = folder / "f";
  // Creates the file and gives it up at once, so that the opens in the loop below find it.
  CHandle(Open(path, kRW, 0, CREATE_NEW)).Close();
  // Written by the starter thread and read by this one to know when to stop, hence atomic.
  std::atomic<int> started(0);
  std::thread starter([&] {
    // The count goes up only after a child has ended or its wait has run out, so the opens below
    // keep running while children start.
    for (; started < 40; ++started) {
      platform::CChildProcess child(ugbm::test::HelperProgram("share_child"), {});
      child.Wait(30000);
    }
  });
  // Each round opens the file with nothing shared, after the handle of the round before has
  // closed. A refusal can therefore only come from a claim that outlived its handle.
  int refused = 0;
  while (started < 40) {
    CHandle handle(Open(path, kRW, 0));
    if (!handle.IsOpen()) ++refused;
  }
  starter.join();
  EXPECT_EQ(refused, 0);
}

// Many files held exclusively at once: each refuses a second handle, none refuses another file.
// They are more than the places share-mode bookkeeping would spread files over, so some of them
// share a place.
TEST(ShareTest, ExclusiveHandlesOfManyFilesOnlyRefuseTheirOwnFile) {
  const int kFiles = 600;
  CTempFolder folder;
  // Held through pointers because a CHandle can be neither copied nor moved.
  std::vector<std::unique_ptr<CHandle>> held;
  for (int i = 0; i < kFiles; ++i) {
    std::string path = folder / std::to_string(i);
    held.push_back(std::make_unique<CHandle>(Open(path, kRW, 0, CREATE_NEW)));
    ASSERT_TRUE(held.back()->IsOpen()) << path << " error " << GetLastError();
  }
  for (int i = 0; i < kFiles; ++i) {
    std::string path = folder / std::to_string(i);
    ASSERT_EQ(ErrorOf(Open(path, GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE),
              (DWORD)ERROR_SHARING_VIOLATION)
        << path;
    ASSERT_EQ(ErrorOf(DeleteFileA(path.c_str()), FALSE), (DWORD)ERROR_SHARING_VIOLATION) << path;
  }
  // Every other file given up, each remaining one still refuses.
  for (int i = 0; i < kFiles; i += 2) held[i]->Close();
  for (int i = 0; i < kFiles; ++i) {
    std::string path = folder / std::to_string(i);
    CHandle again(Open(path, kRW, 0));
    // Files with an even number were given up and open again; those with an odd number are still
    // held and must refuse.
    ASSERT_EQ(again.IsOpen(), i % 2 == 0) << path;
  }
}

// The claims of closed handles end even where what kept them serves the claims on other files.
TEST(ShareTest, ClaimsOfClosedHandlesEndWhileOtherFilesAreClaimed) {
  const int kFiles = 600;
  CTempFolder folder;
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(CHandle(Open(folder / ("a" + std::to_string(i)), kRW, 0, CREATE_NEW)).IsOpen());
  // The "a" files are closed by now. These handles stay open through the last loop, so each "a"
  // file is claimed again while 600 other claims stand.
  std::vector<std::unique_ptr<CHandle>> held;
  for (int i = 0; i < kFiles; ++i) {
    std::string path = folder / ("b" + std::to_string(i));
    held.push_back(std::make_unique<CHandle>(Open(path, kRW, 0, CREATE_NEW)));
    ASSERT_TRUE(held.back()->IsOpen());
  }
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(CHandle(Open(folder / ("a" + std::to_string(i)), kRW, 0)).IsOpen()) << i;
}

// A helper process that holds a file open, or another command's hold, until it is killed.
class CHolder {
public:
  // Asks share_child to hold path open, with access and share given as letters: r, w and d, or "-"
  // for none.
  CHolder(const CTempFolder& folder, const std::string& path, const char* access, const char* share)
      : CHolder(folder, {"hold", path, access, share}) {}
  // share_child with the arguments and then the path of its ready file.
  CHolder(const CTempFolder& folder, std::vector<std::string> arguments)
      : m_strReady(folder / "ready"),
        m_child(ugbm::test::HelperProgram("share_child"), With(arguments, m_strReady)) {}
  // Killed first: what it holds could stand in the way of removing the ready file.
  ~CHolder() {
    m_child.Kill();
    DeleteFileA(m_strReady.c_str());
  }

  // Waits until the helper holds its file; false when it ended or took too long.
  bool WaitUntilHolding() {
    // Up to 1000 rounds of 10 ms, about 10 seconds. A helper that did not start skips the loop and
    // gives false at once.
    for (int i = 0; i < 1000 && m_child.Started(); ++i) {
      if (Exists(m_strReady)) return true;
      if (m_child.Wait(10)) return false;
    }
    return false;
  }
  void Kill() { m_child.Kill(); }

private:
  // Adds the path of the ready file as the last argument. Static, because it runs in the
  // initializer list before m_child exists.
  static std::vector<std::string> With(std::vector<std::string> arguments, const std::string& last) {
    arguments.push_back(last);
    return arguments;
  }

  // Must stay declared before m_child: members are built in that order, and the helper's arguments
  // are made from this path.
  std::string m_strReady;
  platform::CChildProcess m_child;
};

// Lets a child process try the open and answers its exit code: 0 when the open worked, otherwise
// the error the callers compare with. It stays -1 if no code was received.
int OpenInChild(const std::string& path, const char* access, const char* share) {
  platform::CChildProcess child(ugbm::test::HelperProgram("share_child"), {"open", path, access, share});
  int code = -1;
  EXPECT_TRUE(child.Started());
  EXPECT_TRUE(child.Wait(30000, &code));
  return code;
}

TEST(ShareTest, ShareModesHoldBetweenProcesses) {
  CTempFolder folder;
  std::string path = folder / "f";
  WriteWholeFile(path, "x");
  {
    CHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ));
    EXPECT_EQ(OpenInChild(path, "r", "r"), 0);
    // The child wants only to read, which the reader here shares, but it refuses to share reading
    // itself, so the two cannot stand together.
    EXPECT_EQ(OpenInChild(path, "r", "-"), (int)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenInChild(path, "rw", "rw"), (int)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenInChild(path, "-", "-"), 0);
  }
  // The reader above went with its block; still open, it would have refused this holder, which
  // wants to write and shares nothing.
  CHolder holder(folder, path, "rw", "-");
  // Until the helper reports its hold, the opens below could come first and succeed.
  ASSERT_TRUE(holder.WaitUntilHolding());
  EXPECT_EQ(ErrorOf(Open(path, GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ErrorOf(DeleteFileA(path.c_str()), FALSE), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ErrorOf(MoveFileA(path.c_str(), (folder / "g").c_str()), FALSE), (DWORD)ERROR_SHARING_VIOLATION);
  // A killed process gives its files up.
  holder.Kill();
  CHandle writer(Open(path, kRW, 0));
  EXPECT_TRUE(writer.IsOpen());
}

TEST(ShareTest, ReadersOfAnotherProcessLetReadersIn) {
  CTempFolder folder;
  std::string path = folder / "f";
  WriteWholeFile(path, "x");
  CHolder holder(folder, path, "r", "rd");
  ASSERT_TRUE(holder.WaitUntilHolding());
  CHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ));
  EXPECT_TRUE(reader.IsOpen());
  // This side shares everything, but the holder does not share writing, and both sides have to
  // agree.
  EXPECT_EQ(ErrorOf(Open(path, kRW, kShareAll), INVALID_HANDLE_VALUE), (DWORD)ERROR_SHARING_VIOLATION);
  // This handle does not share deletion and would refuse the move. The holder does share it, so
  // the move works while the other process keeps the file open.
  reader.Close();
  EXPECT_TRUE(MoveFileA(path.c_str(), (folder / "g").c_str()));
}

#ifndef _WIN32
// The layer's gate between processes (the real API keeps share modes without one).

// A process killed while it holds the gate stands in nobody's way after it.
TEST(ShareTest, AProcessKilledInTheGateLetsOthersOpen) {
  CTempFolder folder;
  std::string path = folder / "f";
  WriteWholeFile(path, "x");
  // Uses the constructor that takes plain arguments, so the helper gets "gate" and the path of its
  // ready file.
  CHolder holder(folder, {"gate"});
  ASSERT_TRUE(holder.WaitUntilHolding());
  holder.Kill();
  CHandle reader(Open(path, GENERIC_READ, FILE_SHARE_READ));
  EXPECT_TRUE(reader.IsOpen());
  // A new process must get through as well, not only this one.
  EXPECT_EQ(OpenInChild(path, "r", "r"), 0);
}

// Two processes that set up a new shared mutex at once both get the same one: their additions
// under it, from two threads each, are all counted.
TEST(ShareTest, ProcessesStartingAtOnceShareOneNewMutex) {
  const uint32_t kAdditions = 4 * 1000;  // 2 processes * 2 threads * share_child's kCounts
  CTempFolder folder;
  std::string mutex = folder / "mutex", counter = folder / "counter", go = folder / "go";
  // Four zero bytes are the 32-bit count 0 that both processes add to.
  WriteWholeFile(counter, std::string(4, '\0'));
  std::string program = ugbm::test::HelperProgram("share_child");
  platform::CChildProcess first(program, {"count", mutex, counter, go});
  platform::CChildProcess second(program, {"count", mutex, counter, go});
  // Signalled only after both processes have been launched, so that they set up the mutex at about
  // the same time instead of one after the other.
  ugbm::test::Signal(go.c_str());
  int firstCode = -1, secondCode = -1;
  EXPECT_TRUE(first.Wait(60000, &firstCode));
  EXPECT_TRUE(second.Wait(60000, &secondCode));
  EXPECT_EQ(firstCode, 0);
  EXPECT_EQ(secondCode, 0);
  // Read only after waiting for both processes, so that no addition is still to come.
  std::string bytes = ReadWholeFile(counter);
  ASSERT_EQ(bytes.size(), 4u);
  uint32_t count = 0;
  memcpy(&count, bytes.data(), 4);
  // If the two had ended up with different mutexes, additions could overwrite each other and the
  // count would fall short of 4000.
  EXPECT_EQ(count, kAdditions);
}
#endif

}  // namespace
