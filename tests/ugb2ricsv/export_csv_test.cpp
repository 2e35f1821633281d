// The CSV export through CUGB::ExportCsv: which ids give rows, how rows fill the numbered files,
// the bytes of every field, the filter modes, progress and failures. Expected files are written
// out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/database_builder.h"
#include "tests/support/test_support.h"
#include "ugbm/database/ugb.h"

namespace ugbm {
namespace test {
namespace {

// 画像情報CSV, the header line.
const std::string kHeader = "\"\x89\xe6\x91\x9c\x8f\xee\x95\xf1\x43\x53\x56\"\r\n";
// The hash "0123456789ABCDEF" and its text.
const std::string kHash = "0123456789ABCDEF";
const std::string kHashText = "30313233343536373839414243444546";

// What the progress callback saw; it stops the export at id stopAt (0: never).
struct CProgress {
  int calls = 0;
  std::vector<int> totals;
  int stopAt = 0;
};

int Record(int* user, int total) {
  CProgress* progress = reinterpret_cast<CProgress*>(user);
  progress->totals.push_back(total);
  return ++progress->calls == progress->stopAt ? 0 : 1;
}

class ExportCsvTest : public ::testing::Test {
protected:
  std::string Database() const { return m_temp / "db"; }
  std::string Output() const { return m_temp / "out"; }
  std::string CsvFile(const char* name) const { return Output() + "\\" + name; }
  bool Exists(const char* name) const {
    return GetFileAttributesA(CsvFile(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Exports the database built in Database() in a writable transaction, then commits.
  int Export(int mode, u32 rowsPerFile, bool omitPath, CProgress* progress) {
    CreateDirectoryA(Output().c_str(), nullptr);
    CUGB database;
    EXPECT_EQ(0, database.Open(Database().c_str(), &GUID_KEYORDER_NOCASE, nullptr));
    EXPECT_EQ(1, database.Begin(1, 30000));
    int result = database.ExportCsv(Output().c_str(), mode, rowsPerFile, omitPath, Record,
                                    reinterpret_cast<int*>(progress));
    database.End(1);
    return result;
  }

  // Plain files C:\f1, C:\f2 ... without hash, comment or attributes; the ids in `freed` are
  // blank records freed again.
  void BuildPlain(u32 count, const std::vector<u32>& freed = {}, u32 attsFrom = 0) {
    CDatabaseBuilder builder(Database());
    u32 att = builder.AddAttribute("a");
    for (u32 id = 1; id <= count; ++id) {
      CFileSpec file;
      bool blank = std::find(freed.begin(), freed.end(), id) != freed.end();
      file.bHasPath = !blank;
      if (!blank) file.strPath = "C:\\f" + std::to_string(id);
      if (attsFrom != 0 && id < attsFrom) file.vecAtts = {att};
      EXPECT_EQ(id, builder.AddFile(file));
    }
    for (u32 id : freed) builder.FreeFile(id);
    builder.Close();
  }

  static std::string Row(u32 id, bool withAtt = false) {
    return "\"C:\\f" + std::to_string(id) + "\",\"\",\"\"" + (withAtt ? ",\"a\"" : "") + "\r\n";
  }

  CTempFolder m_temp;
};

TEST_F(ExportCsvTest, NoFileIdsWritesNoFile) {
  BuildPlain(0);
  CProgress progress;
  EXPECT_EQ(0, Export(CSVF_ALL, 0, false, &progress));
  EXPECT_FALSE(Exists("ri_00001.csv"));
  EXPECT_EQ(0, progress.calls);
}

TEST_F(ExportCsvTest, FreedIdsGiveNoRowButProgress) {
  BuildPlain(5, {2, 4});
  CProgress progress;
  EXPECT_EQ(0, Export(CSVF_ALL, 0, false, &progress));
  EXPECT_EQ(kHeader + Row(1) + Row(3) + Row(5), ReadWholeFile(CsvFile("ri_00001.csv")));
  EXPECT_FALSE(Exists("ri_00002.csv"));
  EXPECT_EQ(std::vector<int>(5, 5), progress.totals);
}

TEST_F(ExportCsvTest, RowsFillTheNumberedFiles) {
  struct {
    u32 files;
    u32 attsFrom;  // files from this id on have no attribute (0: all have one)
    int mode;
    u32 rowsPerFile;
    std::vector<std::string> expected;  // ri_00001.csv, ri_00002.csv, ...
  } const cases[] = {
      {5, 0, CSVF_ALL, 2, {kHeader + Row(1) + Row(2), kHeader + Row(3) + Row(4), kHeader + Row(5)}},
      {4, 0, CSVF_ALL, 2, {kHeader + Row(1) + Row(2), kHeader + Row(3) + Row(4)}},
      // The third file is filtered out: the second CSV file holds its header alone.
      {3, 3, CSVF_ATTS, 2, {kHeader + Row(1, true) + Row(2, true), kHeader}},
      // A count the rows never reach (a negative option value) puts them all in one file.
      {3, 0, CSVF_ALL, (u32)-5, {kHeader + Row(1) + Row(2) + Row(3)}},
      {3, 0, CSVF_ALL, 1, {kHeader + Row(1), kHeader + Row(2), kHeader + Row(3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files * 100 + c.rowsPerFile);
    RemoveTree(Database());
    RemoveTree(Output());
    BuildPlain(c.files, {}, c.attsFrom);
    CProgress progress;
    EXPECT_EQ(0, Export(c.mode, c.rowsPerFile, false, &progress));
    for (u32 n = 1; n <= c.expected.size(); ++n) {
      std::string name = "ri_0000" + std::to_string(n) + ".csv";
      EXPECT_EQ(c.expected[n - 1], ReadWholeFile(CsvFile(name.c_str()))) << name;
    }
    std::string next = "ri_0000" + std::to_string(c.expected.size() + 1) + ".csv";
    EXPECT_FALSE(Exists(next.c_str())) << next;
  }
}

// Files that show every field rule: a comment with a quote and CR LF, a path whose double-byte
// character has the second byte 0x5C, a file without hash, one with two attributes, one with
// none, one without a path.
class ExportCsvRowsTest : public ExportCsvTest {
protected:
  void SetUp() override {
    CDatabaseBuilder builder(Database());
    u32 cover = builder.AddAttribute("\x95\x5c\x8e\x86");  // 表紙
    u32 night = builder.AddAttribute("night \"late\"");
    CFileSpec file;
    file.strPath = "C:\\\x95\x5c\\a.jpg";  // C:\表\a.jpg
    file.strHash = kHash;
    file.strComment = "say \"hi\"\r\nbye";
    file.vecAtts = {cover, night};
    builder.AddFile(file);
    file = CFileSpec();
    file.strPath = "C:\\b.jpg";
    builder.AddFile(file);
    file = CFileSpec();
    file.strPath = "C:\\c.jpg";
    file.strHash = "FEDCBA9876543210";
    file.vecAtts = {night};
    builder.AddFile(file);
    file = CFileSpec();
    file.bHasPath = false;
    file.strComment = "pathless";
    builder.AddFile(file);
    builder.Close();
  }
};

const std::string kRow1 =
    "\"C:\\\x95\x5c\\a.jpg\",\"30313233343536373839414243444546\",\"say \"\"hi\"\"\r\nbye\","
    "\"\x95\x5c\x8e\x86\",\"night \"\"late\"\"\"\r\n";
const std::string kRow2 = "\"C:\\b.jpg\",\"\",\"\"\r\n";
const std::string kRow3 =
    "\"C:\\c.jpg\",\"46454443424139383736353433323130\",\"\",\"night \"\"late\"\"\"\r\n";
const std::string kRow4 = "\"\",\"\",\"pathless\"\r\n";

TEST_F(ExportCsvRowsTest, FieldsAreWrittenByTheRules) {
  CProgress progress;
  EXPECT_EQ(0, Export(CSVF_ALL, 0, false, &progress));
  EXPECT_EQ(kHeader + kRow1 + kRow2 + kRow3 + kRow4, ReadWholeFile(CsvFile("ri_00001.csv")));
}

TEST_F(ExportCsvRowsTest, OmittedPathsAndFilterModes) {
  struct {
    int mode;
    bool omitPath;
    std::string rows;
  } const cases[] = {
      {CSVF_ATTS_AND_COMMENT, false, kRow1},
      {CSVF_ATTS, false, kRow1 + kRow3},
      {CSVF_COMMENT, false, kRow1 + kRow4},
      {7, false, kRow1 + kRow2 + kRow3 + kRow4},
      {-1, false, kRow1 + kRow2 + kRow3 + kRow4},
      {CSVF_ATTS, true,
       "\"\"" + kRow1.substr(kRow1.find(',')) + "\"\"" + kRow3.substr(kRow3.find(','))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    CProgress progress;
    EXPECT_EQ(0, Export(c.mode, 0, c.omitPath, &progress));
    EXPECT_EQ(kHeader + c.rows, ReadWholeFile(CsvFile("ri_00001.csv")));
    EXPECT_EQ(4, progress.calls);
  }
}

TEST_F(ExportCsvRowsTest, ProgressThatStopsFailsTheExport) {
  CProgress progress;
  progress.stopAt = 1;
  EXPECT_EQ(-1, Export(CSVF_ALL, 0, false, &progress));
  EXPECT_EQ(1, progress.calls);
  EXPECT_EQ(kHeader + kRow1, ReadWholeFile(CsvFile("ri_00001.csv")));
}

TEST_F(ExportCsvRowsTest, AFileThatCannotBeOpenedFailsTheExport) {
  CreateDirectoryA(Output().c_str(), nullptr);
  CreateDirectoryA(CsvFile("ri_00001.csv").c_str(), nullptr);  // a folder in the file's place
  CProgress progress;
  EXPECT_EQ(-1, Export(CSVF_ALL, 0, false, &progress));
  EXPECT_EQ(0, progress.calls);
}

// A rename of an attribute through the exporting database object during the progress callback
// shows in every row that follows: through a view opened, changed and closed there, and through
// a writable view held open across rows and changed while it is held.
struct CRenamer {
  CUGB* pDatabase = nullptr;
  u32 dwAtt = 0;
  int nOpenAt, nRenameAt, nCloseAt;  // progress calls at which each step is taken
  int nCalls = 0;
  CUGB::IAttInfo* pView = nullptr;
};

int Rename(int* user, int) {
  CRenamer* renamer = reinterpret_cast<CRenamer*>(user);
  const int call = ++renamer->nCalls;
  if (call == renamer->nOpenAt) {
    renamer->pView = renamer->pDatabase->OpenAttInfo(renamer->dwAtt, true);
  }
  if (call == renamer->nRenameAt) {
    EXPECT_EQ(DBR_OK, renamer->pView->SetName("b"));
  }
  if (call == renamer->nCloseAt) {
    renamer->pDatabase->CloseAttInfo(renamer->pView);
    renamer->pView = nullptr;
  }
  return 1;
}

TEST_F(ExportCsvTest, ARenameInTheProgressCallbackShowsInTheRowsThatFollow) {
  const struct {
    int nOpenAt, nRenameAt, nCloseAt;
  } cases[] = {{2, 2, 2}, {1, 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nOpenAt * 100 + c.nRenameAt * 10 + c.nCloseAt);
    RemoveTree(Database());
    RemoveTree(Output());
    CDatabaseBuilder builder(Database());
    const u32 att = builder.AddAttribute("a");
    for (u32 id = 1; id <= 4; ++id) {
      CFileSpec file;
      file.strPath = "C:\\f" + std::to_string(id);
      file.vecAtts = {att};
      EXPECT_EQ(id, builder.AddFile(file));
    }
    builder.Close();
    CreateDirectoryA(Output().c_str(), nullptr);
    CUGB database;
    ASSERT_EQ(0, database.Open(Database().c_str(), &GUID_KEYORDER_NOCASE, nullptr));
    ASSERT_EQ(1, database.Begin(1, 30000));
    CRenamer renamer;
    renamer.pDatabase = &database;
    renamer.dwAtt = att;
    renamer.nOpenAt = c.nOpenAt;
    renamer.nRenameAt = c.nRenameAt;
    renamer.nCloseAt = c.nCloseAt;
    EXPECT_EQ(0, database.ExportCsv(Output().c_str(), CSVF_ALL, 0, false, Rename,
                                    reinterpret_cast<int*>(&renamer)));
    database.End(1);
    std::string expected = kHeader;
    for (u32 id = 1; id <= 4; ++id) {
      expected += "\"C:\\f" + std::to_string(id) + "\",\"\",\"\",\"" +
                  (static_cast<int>(id) > c.nRenameAt ? "b" : "a") + "\"\r\n";
    }
    EXPECT_EQ(expected, ReadWholeFile(CsvFile("ri_00001.csv")));
  }
}

TEST_F(ExportCsvTest, AnImportedPathLongerThanARegisteredOneIsWrittenWhole) {
  std::string name(200, 'n');
  std::string relative = "importfiles\\0123456789ABCDEF0123456789ABCDEF\\" + name + ".jpg";
  {
    CDatabaseBuilder builder(Database());
    CFileSpec file;
    file.strPath = relative;
    file.bImported = true;
    builder.AddFile(file);
    builder.Close();
  }
  CProgress progress;
  EXPECT_EQ(0, Export(CSVF_ALL, 0, false, &progress));
  std::string full = Database() + "\\" + relative;
  ASSERT_GT(full.size() + 1, 261u);
  EXPECT_EQ(kHeader + "\"" + full + "\",\"\",\"\"\r\n", ReadWholeFile(CsvFile("ri_00001.csv")));
}

}  // namespace
}  // namespace test
}  // namespace ugbm
