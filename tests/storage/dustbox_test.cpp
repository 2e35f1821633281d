#include "ugbm/storage/dustbox.h"

#include <ctype.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

namespace ugbm {
namespace {

using test::CTempFolder;

typedef std::chrono::steady_clock CClock;

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Names in a folder, without "." and "..".
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((folder + "\\*.*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &data));
  FindClose(h);
  return names;
}

bool WaitUntil(const std::function<bool()>& done, unsigned ms = 20000) {
  CClock::time_point start = CClock::now();
  while (!done()) {
    if (CClock::now() - start > std::chrono::milliseconds(ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Time for the worker to do what it would do, before a test claims it did nothing.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

// folder\a (read-only), folder\sub\b, folder\sub\deeper\c (read-only), folder\empty.
void MakeTree(const std::string& folder) {
  ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((folder + "\\sub\\deeper").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((folder + "\\empty").c_str(), nullptr));
  for (const char* name : {"\\a", "\\sub\\b", "\\sub\\deeper\\c"})
    test::WriteWholeFile(folder + name, "bytes");
  SetFileAttributesA((folder + "\\a").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesA((folder + "\\sub\\deeper\\c").c_str(), FILE_ATTRIBUTE_READONLY);
}

// Opens a file without delete sharing, so nobody can delete it while the handle is open.
HANDLE Hold(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Stop(uintptr_t, int) { return 0; }

struct CALLS {
  uintptr_t self;
  int reserved;
  int count;
};

int Count(uintptr_t user, int reserved) {
  CALLS* calls = reinterpret_cast<CALLS*>(user);
  calls->self = user;
  calls->reserved |= reserved;
  ++calls->count;
  return 1;
}

TEST(RemoveTreeTest, MissingPaths) {
  CTempFolder folder;
  std::string missing = folder / "missing";
  EXPECT_EQ(0, RemoveTree(missing.c_str(), nullptr, 0, 0));
  EXPECT_EQ(2, RemoveTree(missing.c_str(), nullptr, 0, 1));
  EXPECT_EQ(2, EmptyFolder(missing.c_str(), nullptr, 0));
}

TEST(RemoveTreeTest, DeletesReadOnlyFilesAndNestedFolders) {
  CTempFolder folder;
  std::string tree = folder / "tree";
  ASSERT_TRUE(CreateDirectoryA(tree.c_str(), nullptr));
  MakeTree(tree);
  CALLS calls = {0, 0, 0};
  EXPECT_EQ(0, EmptyFolder(tree.c_str(), &Count, reinterpret_cast<uintptr_t>(&calls)));
  EXPECT_TRUE(Exists(tree));
  EXPECT_TRUE(Entries(tree).empty());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&calls), calls.self);
  EXPECT_EQ(0, calls.reserved);
  EXPECT_GT(calls.count, 0);

  MakeTree(tree);
  EXPECT_EQ(0, RemoveTree(tree.c_str(), nullptr, 0, 0));
  EXPECT_FALSE(Exists(tree));
}

TEST(RemoveTreeTest, ACallbackThatSaysStopDeletesNothing) {
  CTempFolder folder;
  MakeTree(folder.Path());
  EXPECT_EQ(3, RemoveTree(folder.Path().c_str(), &Stop, 0, 0));
  EXPECT_EQ(3u, Entries(folder.Path()).size());
  EXPECT_TRUE(Exists(folder / "sub\\deeper\\c"));
}

TEST(RemoveTreeTest, AFileHeldOpenStopsTheWalk) {
  CTempFolder folder;
  std::string tree = folder / "tree";
  ASSERT_TRUE(CreateDirectoryA(tree.c_str(), nullptr));
  HANDLE h = Hold(tree + "\\held");
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(1, RemoveTree(tree.c_str(), nullptr, 0, 0));
  EXPECT_TRUE(Exists(tree + "\\held"));
  CloseHandle(h);
  EXPECT_EQ(0, RemoveTree(tree.c_str(), nullptr, 0, 0));
  EXPECT_FALSE(Exists(tree));
}

// The cleaner is one per process: every test leaves no folder registered behind it.
class DustboxTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "items"})
      ASSERT_TRUE(CreateDirectoryA((m_folder / name).c_str(), nullptr));
  }
  void TearDown() override {
    for (const char* name : {"a", "b"}) Dustbox().Unregister((m_folder / name).c_str());
  }
  static CDustbox& Dustbox() { return CDustbox::GetInstance(); }
  // A folder with contents under "items", ready to be discarded.
  std::string Item(const char* name) {
    std::string item = m_folder / "items\\" + name;
    EXPECT_TRUE(CreateDirectoryA(item.c_str(), nullptr));
    MakeTree(item);
    return item;
  }
  // Discard moves nothing while the cleaner has no worker.
  void ExpectNoWorker() {
    std::string item = Item("kept");
    Dustbox().Discard(A().c_str(), item.c_str());
    EXPECT_TRUE(Exists(item));
    EXPECT_TRUE(Entries(A()).empty());
    test::RemoveTree(item);
  }
  std::string A() { return m_folder / "a"; }
  std::string B() { return m_folder / "b"; }

  CTempFolder m_folder;
};

TEST_F(DustboxTest, NothingRegisteredNothingMoved) {
  ExpectNoWorker();
  std::string file = m_folder / "file";
  test::WriteWholeFile(file, "x");
  Dustbox().Register((m_folder / "missing").c_str());
  Dustbox().Register(file.c_str());
  ExpectNoWorker();
  Dustbox().Unregister(A().c_str());  // without a worker: no change
  ExpectNoWorker();
}

TEST_F(DustboxTest, ARegisteredFolderIsEmptiedAndWatched) {
  MakeTree(A());
  Dustbox().Register(A().c_str());
  EXPECT_TRUE(WaitUntil([&] { return Entries(A()).empty(); }));
  EXPECT_TRUE(Exists(A()));

  std::string item = Item("discarded");
  Dustbox().Discard(A().c_str(), item.c_str());
  EXPECT_FALSE(Exists(item));
  EXPECT_TRUE(WaitUntil([&] { return Entries(A()).empty(); }));

  Dustbox().Unregister(B().c_str());  // never registered: the worker goes on
  item = Item("again");
  Dustbox().Discard(A().c_str(), item.c_str());
  EXPECT_FALSE(Exists(item));
  EXPECT_TRUE(WaitUntil([&] { return Entries(A()).empty(); }));

  Dustbox().Unregister(A().c_str());  // the last folder: the worker stops
  ExpectNoWorker();
}

TEST_F(DustboxTest, AWorkerThatFailedIsReplacedByTheNextRegistration) {
  HANDLE h = Hold(A() + "\\held");
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  Dustbox().Register(A().c_str());
  Settle();  // the worker meets the held file and ends
  CloseHandle(h);

  // Discard still moves, under a name of hexadecimal digits, but nobody deletes any more.
  std::string item = Item("discarded");
  Dustbox().Discard(A().c_str(), item.c_str());
  EXPECT_FALSE(Exists(item));
  std::vector<std::string> names = Entries(A());
  ASSERT_EQ(2u, names.size());
  std::string moved = names[0] == "held" ? names[1] : names[0];
  EXPECT_EQ(std::string::npos, moved.find_first_not_of("0123456789abcdef")) << moved;
  EXPECT_TRUE(Exists(A() + "\\" + moved + "\\sub\\deeper\\c"));

  // Spelled with a trailing separator or in other letter case, the folder is registered
  // already: no new worker.
  std::string upper = A();
  for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
  Dustbox().Register((A() + "\\").c_str());
  Dustbox().Register(upper.c_str());
  Settle();
  EXPECT_EQ(2u, Entries(A()).size());

  // A new folder starts a worker that empties every registered folder again.
  Dustbox().Register(B().c_str());
  EXPECT_TRUE(WaitUntil([&] { return Entries(A()).empty(); }));
  Dustbox().Unregister(B().c_str());
  Dustbox().Unregister(A().c_str());
  ExpectNoWorker();
}

TEST_F(DustboxTest, ExitWhileTheWorkerEmptiesALargeFolderIsPrompt) {
  const int kFiles = 2000;
  std::vector<std::string> arguments = {A()};
  for (int i = 0; i < kFiles; ++i) {
    std::string path = A() + "\\f" + std::to_string(i);
    test::WriteWholeFile(path, "");
    if (i % 50 == 0) arguments.push_back(path);
  }
  platform::CChildProcess child(test::HelperProgram("dustbox_child"), arguments);
  ASSERT_TRUE(child.Started());
  int code = -1;
  ASSERT_TRUE(child.Wait(20000, &code));
  EXPECT_EQ(0, code);
  size_t left = Entries(A()).size();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, size_t(kFiles));
}

}  // namespace
}  // namespace ugbm
