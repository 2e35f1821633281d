// File mappings: views of files (read-only and read-write, grown files, the errors the engine
// relies on) and named paging-file mappings shared between processes.
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/platform/kernel_names.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace ugbm {
namespace test {
namespace {

// Drives file mappings through their whole life: open or name the backing, create the mapping, map
// a view, then check the bytes through the view, by reading the file again, or from a second
// process. The file tests build their files in a temporary folder, while the paging-file tests
// pass INVALID_HANDLE_VALUE and meet through a unique name. Refusals are checked by a null result
// and by GetLastError, read before another call can change it. Offsets of views are built from
// this constant.
const DWORD kGranularity = 65536;

// Opens an existing file only, so a test must write it first. Failure gives INVALID_HANDLE_VALUE,
// whereas a failed CreateFileMappingA gives null, so the two need different checks.
HANDLE OpenFile(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The offset of a view must be a multiple of the granularity. The other tests compute their
// offsets from the constant, so this one ties it to what the system reports.
TEST(MappingTest, AllocationGranularityIs64KiB) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(kGranularity, info.dwAllocationGranularity);
}

TEST(MappingTest, ReadWriteMappingGrowsTheFileAndWritesReachIt) {
  CTempFolder folder;
  std::string path = folder / "target";
  WriteWholeFile(path, "0123456789");
  HANDLE file = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // 196613 bytes: three full granules and five more, so that a view starting at the last boundary,
  // 196608, covers exactly the five bytes of "tail!".
  const DWORD size = 3 * kGranularity + 5;
  // Creating the mapping already extends the 10-byte file, before any view exists; the size check
  // that follows relies on that.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(size, GetFileSize(file, nullptr));
  CloseHandle(file);  // the mapping keeps the file

  char* head = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kGranularity));
  ASSERT_TRUE(head);
  EXPECT_EQ(0, memcmp(head, "0123456789\0\0", 12));
  // A count of 0 maps from the offset to the end of the mapping, here 5 bytes.
  char* tail = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 3 * kGranularity, 0));
  ASSERT_TRUE(tail);
  memcpy(tail, "tail!", 5);
  EXPECT_TRUE(FlushViewOfFile(tail, 0));
  EXPECT_TRUE(UnmapViewOfFile(tail));
  EXPECT_TRUE(UnmapViewOfFile(head));
  CloseHandle(mapping);

  std::string bytes = ReadWholeFile(path);
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ("0123456789", bytes.substr(0, 10));
  // Between the 10 old bytes and the 5 new ones lie 196598 bytes that nobody wrote, and they must
  // read as zero.
  EXPECT_EQ(std::string(size - 15, '\0'), bytes.substr(10, size - 15));
  EXPECT_EQ("tail!", bytes.substr(size - 5));
}

TEST(MappingTest, ReadOnlyMappingShowsTheFile) {
  CTempFolder folder;
  std::string path = folder / "target";
  WriteWholeFile(path, "read me");
  HANDLE file = OpenFile(path, GENERIC_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // A maximum size of 0 takes the current size of the file, 7 bytes here.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_TRUE(mapping);
  const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(view);
  EXPECT_EQ(0, memcmp(view, "read me", 7));
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(mapping);
  CloseHandle(file);
}

// Each row breaks one rule: an empty file has no size to lend, a read-only mapping cannot grow its
// file from 3 to 100 bytes, and the protection needs matching access. Write access alone is not
// enough even for PAGE_READONLY, since a mapping has to read the file.
TEST(MappingTest, RefusedMappings) {
  CTempFolder folder;
  WriteWholeFile(folder / "empty", "");
  WriteWholeFile(folder / "short", "abc");
  struct {
    const char* file;
    DWORD access, protect, size, error;
  } const cases[] = {
      {"empty", GENERIC_READ | GENERIC_WRITE, PAGE_READWRITE, 0, ERROR_FILE_INVALID},
      {"empty", GENERIC_READ, PAGE_READONLY, 0, ERROR_FILE_INVALID},
      {"short", GENERIC_READ, PAGE_READONLY, 100, ERROR_NOT_ENOUGH_MEMORY},
      {"short", GENERIC_READ, PAGE_READWRITE, 0, ERROR_ACCESS_DENIED},
      {"short", GENERIC_WRITE, PAGE_READONLY, 0, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " protect " << c.protect << " size " << c.size);
    HANDLE file = OpenFile(folder / c.file, c.access);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(nullptr, CreateFileMappingA(file, nullptr, c.protect, 0, c.size, nullptr));
    // Must come before CloseHandle, which could replace the error code.
    EXPECT_EQ(c.error, GetLastError());
    CloseHandle(file);
  }
  EXPECT_EQ(3u, ReadWholeFile(folder / "short").size());  // a refused mapping grows nothing
}

TEST(MappingTest, RefusedViews) {
  CTempFolder folder;
  std::string path = folder / "target";
  // 131172 bytes. The row that runs past the end starts at 65536 and asks for 65637, reaching
  // 131173, a single byte too far. Offset 4096 is refused although it is a multiple of a 4 KiB
  // page, because only multiples of 65536 will do.
  WriteWholeFile(path, std::string(2 * kGranularity + 100, 'x'));
  HANDLE file = OpenFile(path, GENERIC_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_TRUE(mapping);
  struct {
    DWORD access, offset, count, error;
  } const cases[] = {
      {FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},                          // read-only mapping
      {FILE_MAP_READ, 4096, 10, ERROR_MAPPED_ALIGNMENT},                    // not on a boundary
      {FILE_MAP_READ, kGranularity, kGranularity + 101, ERROR_ACCESS_DENIED},  // past the end
      {FILE_MAP_READ, 3 * kGranularity, 0, ERROR_INVALID_PARAMETER},          // begins past it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    EXPECT_EQ(nullptr, MapViewOfFile(mapping, c.access, 0, c.offset, c.count));
    EXPECT_EQ(c.error, GetLastError());
  }
  // The accepted counterpart of the refused rows: 131072 plus 100 ends exactly at the end of the
  // file, so index 99 is its last byte.
  const char* last = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 2 * kGranularity, 100));
  ASSERT_TRUE(last);
  EXPECT_EQ('x', last[99]);
  EXPECT_TRUE(UnmapViewOfFile(last));
  // The address stopped being a view with the first unmap, so a second one must fail.
  EXPECT_FALSE(UnmapViewOfFile(last));
  EXPECT_EQ(ERROR_INVALID_ADDRESS, GetLastError());
  CloseHandle(mapping);
  CloseHandle(file);
}

TEST(PagingFileMappingTest, NamedMappingIsZeroWhenNewAndSharedWhileOpen) {
  std::string name = UniqueObjectName("section");
  HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, name.c_str());
  ASSERT_TRUE(first);
  // Creation succeeds for a new name and for one in use; only the last error tells them apart, so
  // a new object has to set it to ERROR_SUCCESS.
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  char* view = static_cast<char*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  EXPECT_EQ(std::string(12, '\0'), std::string(view, 12));
  memcpy(view, "parent-bytes", 12);
  EXPECT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_TRUE(UnmapViewOfFile(view));

  // No view is left at this point, but the first handle is still open and keeps the object and its
  // bytes alive.
  HANDLE second = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, name.c_str());
  ASSERT_TRUE(second);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  const char* again = static_cast<const char*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(again);
  EXPECT_EQ("parent-bytes", std::string(again, 12));
  EXPECT_TRUE(UnmapViewOfFile(again));
  CloseHandle(second);
  CloseHandle(first);

  // With both handles closed and no view mapped the object is gone, so the same name now makes a
  // new one filled with zeros.
  HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, name.c_str());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  const char* zero = static_cast<const char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(zero);
  EXPECT_EQ(std::string(12, '\0'), std::string(zero, 12));
  UnmapViewOfFile(zero);
  CloseHandle(fresh);

  // Without a file there is no size to fall back on, so a size of 0 is refused here.
  EXPECT_EQ(nullptr, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name.c_str()));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(PagingFileMappingTest, TwoProcessesShareTheBytes) {
  std::string name = UniqueObjectName("section");
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, name.c_str());
  ASSERT_TRUE(mapping);
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  // Has to be in place before the child starts, because the child compares these 12 bytes first
  // and exits with 2 if they differ.
  memcpy(view, "parent-bytes", 12);
  platform::CChildProcess child(HelperProgram("kernel_child"), {"section", name});
  // Starts at -1 so that a code that was never filled in cannot pass for the child's success, 0.
  int code = -1;
  ASSERT_TRUE(child.Wait(20000, &code));
  EXPECT_EQ(0, code);
  // Read through the view mapped before the child ran: its writes show up without mapping again.
  EXPECT_EQ("child-bytes!", std::string(view, 12));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

}  // namespace
}  // namespace test
}  // namespace ugbm
