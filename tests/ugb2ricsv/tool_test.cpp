// The executable ugb2ricsv, started as a user starts it: by its path or by its bare name, with
// standard input at its end (so each wait for Enter ends at once) and standard output in a
// file. Messages, exit codes, options, progress lines and CSV bytes are compared with texts
// written out by hand.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/dangling_name.h"
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/database_builder.h"
#include "tests/support/test_support.h"

namespace ugbm {
namespace test {
namespace {

// The tool's messages in code page 932.
const std::string kOpenFailed =  // 属性DBの関連付けに失敗しました。
    "\x91\xae\x90\xab\x44\x42\x82\xcc\x8a\xd6\x98\x41\x95\x74\x82\xaf\x82\xc9\x8e\xb8\x94\x73"
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n";
const std::string kUnsupported =  // 未対応な属性DBです。
    "\x96\xa2\x91\xce\x89\x9e\x82\xc8\x91\xae\x90\xab\x44\x42\x82\xc5\x82\xb7\x81\x42\n";
const std::string kTimeout =  // 属性DBオープンにおいてタイムアウトが発生しました。
    "\x91\xae\x90\xab\x44\x42\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x82\xa8\x82\xa2\x82\xc4"
    "\x83\x5e\x83\x43\x83\x80\x83\x41\x83\x45\x83\x67\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc"
    "\x82\xb5\x82\xbd\x81\x42\n";
const std::string kCreateFailedTail =  // " の作成に失敗しました。"
    "\x20\x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd"
    "\x81\x42\n";
const std::string kExistsTail =  // " が既に存在します。"
    "\x20\x82\xaa\x8a\xf9\x82\xc9\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb7\x81\x42\n";
const std::string kRemoveTail =  // " を" + 削除 or 移動 or リネームしてから実行して下さい。
    "\x20\x82\xf0\n\x8d\xed\x8f\x9c\x20or\x20\x88\xda\x93\xae\x20or\x20\x83\x8a\x83\x6c\x81\x5b"
    "\x83\x80\x82\xb5\x82\xc4\x82\xa9\x82\xe7\x8e\xc0\x8d\x73\x82\xb5\x82\xc4\x89\xba\x82\xb3"
    "\x82\xa2\x81\x42\n";
const std::string kCsvOpenFailed =  // 画像情報CSVファイルのオープンに失敗しました。
    "\x89\xe6\x91\x9c\x8f\xee\x95\xf1\x43\x53\x56\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83"
    "\x49\x81\x5b\x83\x76\x83\x93\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "\x42\n";
const std::string kExportFailed =  // 画像情報CSVの作成に失敗しました。
    "\x89\xe6\x91\x9c\x8f\xee\x95\xf1\x43\x53\x56\x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94"
    "\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n";
const std::string kDatabaseError =  // 属性DBの処理中にエラーが発生しました。
    "\x91\xae\x90\xab\x44\x42\x82\xcc\x8f\x88\x97\x9d\x92\x86\x82\xc9\x83\x47\x83\x89\x81\x5b"
    "\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n";
const std::string kDone = "\x90\xb3\x8f\xed\x8f\x49\x97\xb9\x81\x42\n";  // 正常終了。

// 画像情報CSV, the header line of every CSV file.
const std::string kHeader = "\"\x89\xe6\x91\x9c\x8f\xee\x95\xf1\x43\x53\x56\"\r\n";

// The rows of the fixture's four files, with and without the path column.
const std::string kRow1 = "\"C:\\f1\",\"\",\"c1\",\"a\"\r\n";
const std::string kRow2 = "\"C:\\f2\",\"\",\"\",\"a\"\r\n";
const std::string kRow3 = "\"C:\\f3\",\"\",\"c3\"\r\n";
const std::string kRow4 = "\"C:\\f4\",\"\",\"\"\r\n";
const std::string kNoPath1 = "\"\",\"\",\"c1\",\"a\"\r\n";
const std::string kNoPath2 = "\"\",\"\",\"\",\"a\"\r\n";
const std::string kAll = kHeader + kRow1 + kRow2 + kRow3 + kRow4;
const std::string kProgress4 = "1/4\n2/4\n3/4\n4/4\n";


// The output folder names the tool may choose in the coming seconds (and the one before):
// root \ "ricsv_YYYY_MM_DD_hh_mm_ss" in local time.
std::vector<std::string> OutputNamesAround(const std::string& root, int seconds) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::vector<std::string> names;
  for (int step = -1; step <= seconds; ++step) {
    int total = now.wHour * 3600 + now.wMinute * 60 + now.wSecond + step;
    if (total < 0 || total >= 24 * 3600) continue;
    char name[64];
    snprintf(name, sizeof name, "\\ricsv_%04d_%02d_%02d_%02d_%02d_%02d", now.wYear, now.wMonth,
             now.wDay, total / 3600, total / 60 % 60, total % 60);
    names.push_back(root + name);
  }
  return names;
}

struct CRun {
  int nExitCode = -1000;
  std::string strOutput;  // standard output, line ends as "\n"
};

class ToolTest : public ::testing::Test {
protected:
  // The folder the tool is taken to live in; its database is Root() \ "db" \ "ugb".
  std::string Root() const { return m_root.Path(); }
  std::string Database() const { return m_root / "db\\ugb"; }

  // The fixture: f1 with attribute and comment, f2 with attribute, f3 with comment, f4 bare.
  void BuildDatabase(const CDatabaseSettings& settings = {}) {
    CreateDirectoryA((m_root / "db").c_str(), nullptr);
    CDatabaseBuilder builder(Database(), settings);
    u32 att = builder.AddAttribute("a");
    const struct {
      const char* path;
      const char* comment;
      bool att;
    } files[] = {{"C:\\f1", "c1", true},
                 {"C:\\f2", "", true},
                 {"C:\\f3", "c3", false},
                 {"C:\\f4", "", false}};
    for (const auto& f : files) {
      CFileSpec file;
      file.strPath = f.path;
      file.strComment = f.comment;
      if (f.att) file.vecAtts = {att};
      builder.AddFile(file);
    }
    builder.Close();
  }

  // Runs the tool by its path in Root() (from another current folder), or by its bare name
  // from Root().
  CRun Run(const std::vector<std::string>& arguments, bool bareName = false) {
    platform::CChildSetup setup;
    setup.strArgument0 = bareName ? "ugb2ricsv" : Root() + "\\ugb2ricsv" UGBM_EXE_SUFFIX;
    setup.strDirectory = bareName ? Root() : m_elsewhere.Path();
    setup.strOutput = m_elsewhere / "stdout.txt";
    setup.bNullInput = true;
    CRun run;
    {
      platform::CChildProcess tool(FullPath(HelperProgram("ugb2ricsv")), arguments, {}, setup);
      EXPECT_TRUE(tool.Started());
      // Begin may wait twice 30 s when it repairs a log in between.
      EXPECT_TRUE(tool.Wait(120000, &run.nExitCode));
    }
    run.strOutput = ReadWholeFile(setup.strOutput);
    for (size_t at; (at = run.strOutput.find("\r\n")) != std::string::npos;)
      run.strOutput.erase(at, 1);
    return run;
  }

  // The one output folder in Root(), and its CSV files in order.
  std::string OutputFolder() {
    std::vector<std::string> folders = FolderEntries(Root(), "ricsv_");
    EXPECT_EQ(1u, folders.size());
    return folders.empty() ? std::string() : Root() + "\\" + folders[0];
  }
  std::vector<std::string> CsvFiles() {
    std::string folder = OutputFolder();
    std::vector<std::string> contents;
    for (const std::string& name : FolderEntries(folder, "ri_"))
      contents.push_back(ReadWholeFile(folder + "\\" + name));
    return contents;
  }

  CTempFolder m_root;
  CTempFolder m_elsewhere;
};

void ExpectFailed(const CRun& run, const std::string& output) {
  EXPECT_EQ(output, run.strOutput);
  EXPECT_NE(0, run.nExitCode);
  EXPECT_EQ(0xFF, run.nExitCode & 0xFF);  // -1: 255 as a POSIX exit status
}

TEST_F(ToolTest, StartedByItsPathExportsBesideItself) {
  BuildDatabase();
  CRun run = Run({});
  EXPECT_EQ(0, run.nExitCode);
  EXPECT_EQ(kProgress4 + kDone, run.strOutput);
  EXPECT_EQ(std::vector<std::string>{kAll}, CsvFiles());
  std::string name = OutputFolder().substr(Root().size() + 1);
  const std::string pattern = "ricsv_dddd_dd_dd_dd_dd_dd";
  ASSERT_EQ(pattern.size(), name.size()) << name;
  for (size_t i = 0; i < name.size(); ++i)
    EXPECT_TRUE(pattern[i] == 'd' ? isdigit((unsigned char)name[i]) != 0 : pattern[i] == name[i])
        << name;
  EXPECT_TRUE(FolderEntries(m_elsewhere.Path(), "ricsv_").empty());
}

TEST_F(ToolTest, StartedByItsBareNameUsesTheCurrentFolder) {
  BuildDatabase();
  CRun run = Run({"-n", "2"}, true);
  EXPECT_EQ(0, run.nExitCode);
  EXPECT_EQ(kProgress4 + kDone, run.strOutput);
  EXPECT_EQ((std::vector<std::string>{kHeader + kRow1 + kRow2, kHeader + kRow3 + kRow4}),
            CsvFiles());
}

TEST_F(ToolTest, Options) {
  BuildDatabase();
  const std::vector<std::string> kOmitted = {kHeader + kNoPath1 + kNoPath2};
  struct {
    std::vector<std::string> arguments;
    std::vector<std::string> files;
  } const cases[] = {
      {{}, {kAll}},
      {{"-n", "0"}, {kAll}},
      {{"-n", "x"}, {kAll}},
      {{"-n", "-5"}, {kAll}},
      {{"-n", "3"}, {kHeader + kRow1 + kRow2 + kRow3, kHeader + kRow4}},
      {{"-o", "1"}, {kHeader + kRow1}},
      {{"-o", "2", "-p"}, kOmitted},
      {{"-o", "3"}, {kHeader + kRow1 + kRow3}},
      {{"-o", "7"}, {kAll}},
      {{"-po2"}, kOmitted},
      {{"-p", "-o2"}, kOmitted},
      {{"-p", "-o", "2"}, kOmitted},
      {{"-o", "1", "-o", "2", "-p"}, kOmitted},  // a repeated option overrides
      {{"-n"}, {kAll}},                          // missing argument: the default stays
      {{"file", "-n", "1"}, {kAll}},
      {{"--", "-n", "1"}, {kAll}},
      {{"-x", "-n", "3"}, {kHeader + kRow1 + kRow2 + kRow3, kHeader + kRow4}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    CRun run = Run(c.arguments);
    EXPECT_EQ(0, run.nExitCode);
    EXPECT_EQ(kProgress4 + kDone, run.strOutput);
    EXPECT_EQ(c.files, CsvFiles());
    for (const std::string& folder : FolderEntries(Root(), "ricsv_")) RemoveTree(Root() + "\\" + folder);
  }
}

TEST_F(ToolTest, NoDatabase) {
  CRun run = Run({});
  ExpectFailed(run, kOpenFailed);
  EXPECT_TRUE(FolderEntries(Root(), "ricsv_").empty());
}

TEST_F(ToolTest, UnsupportedSizes) {
  struct {
    u32 cbAttName, cbPath, cbHash, cbComment;
  } const cases[] = {
      {257, 261, 16, 512}, {256, 262, 16, 512}, {256, 261, 20, 512},
      {256, 261, 0, 512},  {256, 261, 16, 513}, {300, 300, 8, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cbAttName * 1000 + c.cbPath);
    RemoveTree(m_root / "db");
    CDatabaseSettings settings;
    settings.cbAttName = c.cbAttName;
    settings.cbPath = c.cbPath;
    settings.cbHash = c.cbHash;
    settings.cbComment = c.cbComment;
    BuildDatabase(settings);
    ExpectFailed(Run({}), kUnsupported);
    EXPECT_TRUE(FolderEntries(Root(), "ricsv_").empty());
  }
}

TEST_F(ToolTest, AFileInThePlaceOfTheOutputFolderRollsBack) {
  BuildDatabase();
  std::map<std::string, std::string> before = ListDatabaseFiles(Database());
  std::vector<std::string> names = OutputNamesAround(Root(), 60);
  for (const std::string& name : names) WriteWholeFile(name, "in the way");
  CRun run = Run({});
  std::string name = run.strOutput.substr(0, run.strOutput.find(" \x82"));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << run.strOutput;
  ExpectFailed(run, name + kExistsTail + name + kRemoveTail);
  EXPECT_EQ(before, ListDatabaseFiles(Database()));
}

TEST_F(ToolTest, AnOutputFolderThatCannotBeCreatedRollsBack) {
  BuildDatabase();
  std::map<std::string, std::string> before = ListDatabaseFiles(Database());
  std::vector<std::string> names = OutputNamesAround(Root(), 60);
  std::vector<std::unique_ptr<platform::CDanglingName>> blocked;
  for (const std::string& name : names) {
    blocked.emplace_back(new platform::CDanglingName(name));
    if (!blocked.back()->Made())
      GTEST_SKIP() << "no name here that reads as absent and blocks a folder";
  }
  CRun run = Run({});
  std::string name = run.strOutput.substr(0, run.strOutput.find(" \x82"));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << run.strOutput;
  ExpectFailed(run, name + kCreateFailedTail);
  EXPECT_EQ(before, ListDatabaseFiles(Database()));
}

TEST_F(ToolTest, AnExistingFolderIsReusedAndItsFilesOverwritten) {
  BuildDatabase();
  std::vector<std::string> names = OutputNamesAround(Root(), 60);
  for (const std::string& name : names) {
    CreateDirectoryA(name.c_str(), nullptr);
    WriteWholeFile(name + "\\ri_00001.csv",
                   "an earlier run's file, longer than the new one " + kAll);
    WriteWholeFile(name + "\\keep.txt", "kept");
  }
  CRun run = Run({});
  EXPECT_EQ(0, run.nExitCode);
  int written = 0;
  for (const std::string& name : names) {
    EXPECT_EQ("kept", ReadWholeFile(name + "\\keep.txt"));
    if (ReadWholeFile(name + "\\ri_00001.csv") == kAll) ++written;
  }
  EXPECT_EQ(1, written);
}

TEST_F(ToolTest, ACsvFileThatCannotBeOpenedFailsTheRunAndRollsBack) {
  BuildDatabase();
  std::map<std::string, std::string> before = ListDatabaseFiles(Database());
  std::vector<std::string> names = OutputNamesAround(Root(), 60);
  for (const std::string& name : names) {
    CreateDirectoryA(name.c_str(), nullptr);
    CreateDirectoryA((name + "\\ri_00001.csv").c_str(), nullptr);
  }
  ExpectFailed(Run({}), kCsvOpenFailed + kExportFailed);
  EXPECT_EQ(before, ListDatabaseFiles(Database()));
}

TEST_F(ToolTest, AnExceptionOfTheDatabaseEndsTheRunInOrder) {
  BuildDatabase();
  // A record file whose signature is damaged: the database opens, its stores do not.
  std::string store = Database() + "\\fileinfo_db";
  std::string bytes = ReadWholeFile(store);
  ASSERT_GE(bytes.size(), 8u);
  bytes.replace(0, 8, "damaged!");
  WriteWholeFile(store, bytes);
  ExpectFailed(Run({}), kDatabaseError);
  EXPECT_TRUE(FolderEntries(Root(), "ricsv_").empty());
}

// One process holds the database writable longer than the tool waits (30 s). The tool is
// started by its bare name, so it names the database by a relative path while the holder names
// it by its absolute one: both must meet at the same guard.
TEST_F(ToolTest, ADatabaseHeldWritableTimesOut) {
  BuildDatabase();
  std::string ready = m_elsewhere / "ready", release = m_elsewhere / "release";
  platform::CChildProcess holder(HelperProgram("hold_database_child"),
                                 {Database(), ready, release});
  ASSERT_TRUE(holder.Started());
  for (int i = 0; i < 3000 && !Exists(ready); ++i) Sleep(10);
  ASSERT_TRUE(Exists(ready));
  DWORD start = timeGetTime();
  CRun run = Run({}, true);
  DWORD elapsed = timeGetTime() - start;
  ExpectFailed(run, kTimeout);
  EXPECT_GE(elapsed, 29000u);
  EXPECT_TRUE(FolderEntries(Root(), "ricsv_").empty());
  WriteWholeFile(release, "");
  int code = -1;
  EXPECT_TRUE(holder.Wait(60000, &code));
  EXPECT_EQ(0, code);
}

}  // namespace
}  // namespace test
}  // namespace ugbm
