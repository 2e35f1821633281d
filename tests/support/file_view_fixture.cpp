/*
 * Builds a small database in a temporary folder, opens it and begins a transaction, so that a test
 * can take file views at once and have the result judged by CheckAll. Build writes through a
 * CDatabaseBuilder, closes it and only then opens m_db on the same folder. BuildWith is Build with
 * a fill that adds the given files.
 */
#include "tests/support/file_view_fixture.h"

#include "platform/win32/win32.h"

namespace ugbm {
namespace test {

CFileViewTest::CFileViewTest() : m_strDb(m_temp / "db") {
  CreateDirectoryA((m_temp / "src").c_str(), nullptr);
}

// The database is closed before the members are destroyed, because the destructor of m_temp
// removes the folder that holds it.
CFileViewTest::~CFileViewTest() { m_db.Close(); }

CDatabaseSettings CFileViewTest::SmallSettings() {
  CDatabaseSettings settings;
  settings.nMaxAtts = 8;
  settings.cbComment = 16;
  settings.cbFileUserData = 8;
  settings.cbAttName = 32;
  return settings;
}

std::string CFileViewTest::Hash(char c) { return std::string(16, c); }

std::string CFileViewTest::SourcePath(const std::string& name) const {
  return m_temp / ("src\\" + name);
}

void CFileViewTest::Build(const CDatabaseSettings& settings,
                          const std::function<void(CDatabaseBuilder&)>& fill, bool withGroup) {
  {
    CDatabaseBuilder builder(m_strDb, settings);
    // The order matters: kAlpha to kEcho stand for these names as ids 1 to 5.
    for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo"})
      builder.AddAttribute(name);
    if (withGroup) {
      CFileSpec spec;
      spec.strHash = Hash('K');
      // The four characters of the text are used only when the comment field is wider than 4
      // bytes.
      spec.strComment = settings.cbComment > 4 ? "note" : "";
      spec.vecAtts = {kAlpha, kBravo};
      for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        spec.strPath = SourcePath(name);
        builder.AddFile(spec);
      }
      // Added fourth, after the three files of the group, to match kAlone.
      CFileSpec alone;
      alone.strPath = SourcePath("d.jpg");
      alone.strHash = Hash('L');
      alone.vecAtts = {kCharlie};
      builder.AddFile(alone);
    }
    if (fill) fill(builder);
    builder.Close();
  }
  // A failed assertion returns from Build here, with no transaction begun.
  ASSERT_EQ(m_db.Open(m_strDb.c_str(), &settings.guidPathOrder, nullptr), 0);
  Begin();
}

void CFileViewTest::BuildWith(const std::vector<CFileSpec>& files,
                              const CDatabaseSettings& settings, bool withGroup) {
  Build(settings, [&files](CDatabaseBuilder& builder) {
    for (const CFileSpec& file : files) builder.AddFile(file);
  }, withGroup);
}

CFileSpec CFileViewTest::FileSpec(const std::string& path, const std::string& hash,
                                  const std::vector<u32>& atts, const std::string& comment) {
  CFileSpec spec;
  spec.strPath = path;
  spec.strHash = hash;
  spec.vecAtts = atts;
  spec.strComment = comment;
  return spec;
}

void CFileViewTest::Begin(int writable) { ASSERT_EQ(m_db.Begin(writable, 10000), 1); }
void CFileViewTest::End(int commit) { m_db.End(commit); }

CViewPtr CFileViewTest::View(u32 id, bool writable) {
  return CViewPtr(new CFileInfo(&m_db, id, writable));
}

void CFileViewTest::Close(CViewPtr& view) {
  // Release needs the live object, so it comes before reset deletes the view.
  view->Release();
  view.reset();
}

std::string CFileViewTest::CheckAll(const CCheckExpectations& expectations) {
  return CheckDatabase(m_db, expectations);
}

}  // namespace test
}  // namespace ugbm
