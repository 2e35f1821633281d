// Change notifications of one folder: signalled by names created, deleted, renamed or moved in
// and out there, not by changes inside a sub-folder, and re-armed by FindNextChangeNotification.
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ugbm {
namespace test {
namespace {

// Generous: a notification that is due arrives at once, one that is not never does.
const DWORD kDueMs = 10000;
const DWORD kQuietMs = 500;

// A temporary folder holding the watched folder (with a file "present" and a sub-folder "sub")
// and a file "outside" beside it.
struct CWatchedFolder {
  CTempFolder m_folder;
  std::string m_strWatched = m_folder / "watched";

  CWatchedFolder() {
    EXPECT_TRUE(CreateDirectoryA(m_strWatched.c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryA(In("sub").c_str(), nullptr));
    WriteWholeFile(In("present"), "x");
    WriteWholeFile(m_folder / "outside", "x");
  }

  std::string In(const char* name) const { return m_strWatched + "\\" + name; }

  HANDLE Watch() const {
    return FindFirstChangeNotificationA(m_strWatched.c_str(), FALSE,
                                        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
  }

  // Watches the folder, makes the change, and answers how the handle's wait of at most ms ended.
  DWORD Signalled(const std::function<void()>& change, DWORD ms = kDueMs) const {
    HANDLE handle = Watch();
    EXPECT_NE(INVALID_HANDLE_VALUE, handle);
    if (handle == INVALID_HANDLE_VALUE) return WAIT_FAILED;
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(handle, 0));
    change();
    DWORD result = WaitForSingleObject(handle, ms);
    EXPECT_TRUE(FindCloseChangeNotification(handle));
    return result;
  }
};

TEST(NotifyTest, NameChangesInTheFolderSignal) {
  typedef CWatchedFolder F;
  struct {
    const char* what;
    void (*change)(const F& f);
  } const cases[] = {
      {"file created", [](const F& f) { WriteWholeFile(f.In("new"), "y"); }},
      {"file deleted", [](const F& f) { EXPECT_TRUE(DeleteFileA(f.In("present").c_str())); }},
      {"file renamed",
       [](const F& f) { EXPECT_TRUE(MoveFileA(f.In("present").c_str(), f.In("renamed").c_str())); }},
      {"file moved in",
       [](const F& f) { EXPECT_TRUE(MoveFileA((f.m_folder / "outside").c_str(), f.In("in").c_str())); }},
      {"file moved out",
       [](const F& f) { EXPECT_TRUE(MoveFileA(f.In("present").c_str(), (f.m_folder / "out").c_str())); }},
      {"folder created", [](const F& f) { EXPECT_TRUE(CreateDirectoryA(f.In("dir").c_str(), nullptr)); }},
      {"folder removed", [](const F& f) { EXPECT_TRUE(RemoveDirectoryA(f.In("sub").c_str())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CWatchedFolder folder;
    EXPECT_EQ(WAIT_OBJECT_0, folder.Signalled([&] { c.change(folder); }));
  }
}

TEST(NotifyTest, ChangesInASubFolderDoNotSignal) {
  CWatchedFolder folder;
  EXPECT_EQ(WAIT_TIMEOUT, folder.Signalled([&] {
    WriteWholeFile(folder.In("sub\\inner"), "y");
    EXPECT_TRUE(DeleteFileA(folder.In("sub\\inner").c_str()));
  }, kQuietMs));
}

TEST(NotifyTest, FindNextRearmsAndALaterChangeSignalsAgain) {
  CWatchedFolder folder;
  HANDLE handle = folder.Watch();
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  WriteWholeFile(folder.In("first"), "y");
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handle, kDueMs));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handle, 0));  // stays signalled until re-armed
  EXPECT_TRUE(FindNextChangeNotification(handle));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(handle, kQuietMs));
  WriteWholeFile(folder.In("second"), "y");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handle, kDueMs));
  EXPECT_TRUE(FindCloseChangeNotification(handle));
}

TEST(NotifyTest, RefusedFolders) {
  CWatchedFolder folder;
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstChangeNotificationA(folder.In("missing").c_str(), FALSE, 3));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstChangeNotificationA(folder.In("present").c_str(), FALSE, 3));
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
}

}  // namespace
}  // namespace test
}  // namespace ugbm
