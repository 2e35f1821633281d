// Paths and import of the file view, and a roll back of a sequence of view operations.

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/file_view_fixture.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"
#include "ugbm/storage/path.h"

namespace ugbm {
namespace {

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class FileInfoPathTest : public test::CFileViewTest {
protected:
  std::string PathOf(u32 file) {
    CViewPtr view = View(file, false);
    std::vector<char> text(view->GetPath(nullptr, 0) + 1);
    view->GetPath(text.data(), static_cast<u32>(text.size()));
    Close(view);
    return text.data();
  }
  // The import folder of a source folder (with its trailing backslash).
  std::string ImportFolder(const std::string& sourceFolder) {
    char digest[33];
    CHash::HashStringToHex(sourceFolder.c_str(), CHash::MD5, digest, sizeof digest, 0);
    return m_strDb + "\\importfiles\\" + digest;
  }
  std::string SourceFolder() { return m_temp.Path() + "\\src\\"; }
  int Import(u32 file, bool deleteSource) {
    CViewPtr view = View(file);
    const int result = view->Import(deleteSource);
    Close(view);
    return result;
  }
  u32 MasterOfK() {
    u32 id = 0;
    m_db.m_btHash.ReadValue(Hash('K').data(), 16, reinterpret_cast<char*>(&id), 4, 0);
    return id;
  }
};

TEST_F(FileInfoPathTest, GetPathAnswersSizesAndCopies) {
  Build();
  CViewPtr view = View(kMaster, false);
  const std::string path = SourcePath("a.jpg");
  const u32 n = static_cast<u32>(path.size()) + 1;
  std::vector<char> text(n, 'x');
  EXPECT_EQ(view->GetPath(nullptr, 0), n);
  EXPECT_EQ(view->GetPath(text.data(), n - 1), 0u);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(view->GetPath(text.data(), n), n);
  EXPECT_EQ(std::string(text.data()), path);
  Close(view);
}

TEST_F(FileInfoPathTest, SetPathRegistersMovesAndRefuses) {
  Build(SmallSettings(), [](CDatabaseBuilder& b) {
    CFileSpec spec;
    spec.bHasPath = false;
    spec.strComment = "early";
    b.AddFile(spec);  // 5
  });
  const std::string first = "Z:\\x\\First.jpg";
  CViewPtr view = View(5);
  EXPECT_EQ(view->GetPath(nullptr, 0), 0u);
  EXPECT_EQ(view->SetPath(nullptr), 2);
  EXPECT_EQ(view->SetPath(std::string(261, 'p').c_str()), 1);
  EXPECT_EQ(view->SetPath(SourcePath("a.jpg").c_str()), 3);
  EXPECT_EQ(view->HasPath(), 0u);
  EXPECT_EQ(view->SetPath(first.c_str()), 8);
  EXPECT_EQ(view->SetPath("Z:\\X\\FIRST.JPG"), 0);  // the same path in the no-case order
  Close(view);
  EXPECT_EQ(PathOf(5), first);
  EXPECT_EQ(CheckAll(), "");
  view = View(5);
  EXPECT_EQ(view->SetPath("Z:\\x\\second.jpg"), 0);
  EXPECT_EQ(view->SetPath(SourcePath("b.jpg").c_str()), 3);
  Close(view);
  EXPECT_EQ(PathOf(5), "Z:\\x\\second.jpg");
  EXPECT_EQ(CheckAll(), "");
  view = View(5, false);
  EXPECT_EQ(view->SetPath("Z:\\x\\third.jpg"), 1);
  Close(view);

  // The comment came before the path: "comment_db" learns of the file only from a new comment.
  const u8 key[4] = {5, 0, 0, 0};
  const char* pszKey = reinterpret_cast<const char*>(key);
  EXPECT_EQ(m_db.m_btComment.Find(pszKey, 4, nullptr, 0), 0);
  for (const char* text : {static_cast<const char*>(nullptr), "late"}) {
    view = View(5);
    EXPECT_EQ(view->SetComment(text), 0);
    Close(view);
  }
  EXPECT_EQ(m_db.m_btComment.Find(pszKey, 4, nullptr, 0), 1);
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoPathTest, ImportCopiesThroughTheTransaction) {
  Build();
  test::WriteWholeFile(SourcePath("d.jpg"), std::string(700, 'd'));
  EXPECT_EQ(Import(kAlone, false), 0);
  const std::string folder = ImportFolder(SourceFolder());
  EXPECT_EQ(test::ReadWholeFile(folder + "\\d.jpg"), std::string(700, 'd'));
  std::string origin = test::ReadWholeFile(folder + "\\orgdirpath");
  const std::string text = SourceFolder();
  u32 length = static_cast<u32>(text.size());
  EXPECT_EQ(origin, std::string(reinterpret_cast<const char*>(&length), 4) + text);
  EXPECT_EQ(PathOf(kAlone), folder + "\\d.jpg");
  EXPECT_TRUE(Exists(SourcePath("d.jpg")));
  CViewPtr view = View(kAlone);
  EXPECT_EQ(view->IsImported(), 4u);
  EXPECT_EQ(view->Import(false), 16);
  // An imported file is keyed by its relative text: its own absolute path is taken already.
  EXPECT_EQ(view->SetPath((folder + "\\d.jpg").c_str()), 3);
  EXPECT_EQ(view->SetPath((folder + "\\e.jpg").c_str()), 0);
  Close(view);
  EXPECT_EQ(CheckAll(), "");

  // A member takes its master's place; a second import from the folder reuses it.
  test::WriteWholeFile(SourcePath("b.jpg"), "bee");
  test::WriteWholeFile(folder + "\\orgdirpath", "kept");
  EXPECT_EQ(Import(kMember1, false), 0);
  EXPECT_EQ(test::ReadWholeFile(folder + "\\orgdirpath"), "kept");
  EXPECT_EQ(MasterOfK(), static_cast<u32>(kMember1));
  view = View(kMaster, false);
  EXPECT_EQ(view->GetMaster(), static_cast<u32>(kMember1));
  Close(view);
  EXPECT_EQ(CheckAll(), "");
  // A member of an imported master, refusals.
  EXPECT_EQ(Import(kMaster, false), 16);
  view = View(kMember2, false);
  EXPECT_EQ(view->Import(false), 1);
  Close(view);
}

TEST_F(FileInfoPathTest, TakenNamesGetACounter) {
  const std::string source = SourcePath("a.jpg");
  Build(SmallSettings(), [this](CDatabaseBuilder& b) {
    b.AddImportedCopy(SourcePath("a.jpg"), "1");
    b.AddImportedCopy(SourcePath("a (2\x81\x6A.jpg"), "2");
    b.AddImportedCopy(SourcePath("noext"), "3");
    CFileSpec spec;
    spec.strPath = SourcePath("noext");
    spec.strHash = std::string(16, 'E');
    b.AddFile(spec);  // 5
  });
  test::WriteWholeFile(source, "new");
  test::WriteWholeFile(SourcePath("noext"), "x");
  EXPECT_EQ(Import(kMaster, false), 0);
  EXPECT_EQ(Import(5, false), 0);
  const std::string folder = ImportFolder(SourceFolder());
  EXPECT_EQ(test::ReadWholeFile(folder + "\\a (3\x81\x6A.jpg"), "new");
  EXPECT_EQ(test::ReadWholeFile(folder + "\\noext (2\x81\x6A"), "x");
  EXPECT_EQ(PathOf(5), folder + "\\noext (2\x81\x6A");
}

// A source that cannot be read fails before anything changes: the record, the group and the
// import folder stay as they were.
TEST_F(FileInfoPathTest, AnUnreadableSourceChangesNothing) {
  Build();
  End(1);
  const auto before = test::ListDatabaseFiles(m_strDb);
  Begin();
  CViewPtr view = View(kMember1);
  EXPECT_THROW(view->Import(true), CException);
  EXPECT_EQ(view->GetMaster(), static_cast<u32>(kMaster));
  EXPECT_EQ(view->IsImported(), 0u);
  Close(view);
  EXPECT_EQ(MasterOfK(), static_cast<u32>(kMaster));
  EXPECT_FALSE(Exists(ImportFolder(SourceFolder())));
  EXPECT_EQ(CheckAll(), "");
  End(1);
  EXPECT_EQ(test::ListDatabaseFiles(m_strDb), before);
}

TEST_F(FileInfoPathTest, ATargetThatDoesNotFitIsRefused) {
  // "importfiles\" D "\s.jpg" needs 50 bytes; the source's own path fits in 20.
  CDatabaseSettings settings = SmallSettings();
  settings.cbPath = 20;
  BuildWith({FileSpec("Z:\\s.jpg", Hash('S'))}, settings, false);
  EXPECT_EQ(Import(1, false), 1);
  EXPECT_FALSE(Exists(ImportFolder("Z:\\")));
  CViewPtr view = View(1);
  EXPECT_EQ(view->IsImported(), 0u);
  EXPECT_EQ(view->SetPath(std::string(19, 'p').c_str()), 0);
  EXPECT_EQ(view->SetPath(std::string(20, 'q').c_str()), 1);
  Close(view);
  EXPECT_EQ(CheckAll(), "");
}

// Every file of the database comes back byte for byte when the transaction ends without commit,
// and so does a source removed by an import.
TEST_F(FileInfoPathTest, ARollBackRestoresEveryFile) {
  BuildWith({FileSpec("Z:\\x\\joiner.jpg", Hash('J'), {kEcho})});  // 5
  End(1);
  test::WriteWholeFile(SourcePath("b.jpg"), "bee");
  const auto before = test::ListDatabaseFiles(m_strDb);
  Begin();
  {
    CViewPtr member = View(kMember2);
    EXPECT_EQ(member->SetComment("changed"), 0);
    EXPECT_EQ(member->AddAtt(kDelta), 0);
    EXPECT_EQ(member->RemoveAtts(1, std::vector<u32>{0}.data()), 0);
    Close(member);
  }
  {
    CViewPtr joiner = View(5);
    EXPECT_EQ(joiner->SetHash(reinterpret_cast<const u8*>(Hash('K').data())), 4);
    EXPECT_EQ(joiner->SetPath("Z:\\x\\moved.jpg"), 0);
    Close(joiner);
  }
  EXPECT_EQ(Import(kMember1, true), 0);
  EXPECT_FALSE(Exists(SourcePath("b.jpg")));
  EXPECT_EQ(CheckAll(), "");
  End(0);
  EXPECT_EQ(test::ListDatabaseFiles(m_strDb), before);
  EXPECT_EQ(test::ReadWholeFile(SourcePath("b.jpg")), "bee");
}

}  // namespace
}  // namespace ugbm
