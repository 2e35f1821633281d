// The file view's attribute list: the operations on one file, and the same operations made
// through each file of a same-hash group, with the whole database checked after every step.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/support/file_view_fixture.h"
#include "ugbm/database/att_info.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

// Orders by the whole name, so names that differ never tie.
int CompareBytes(const char* a, const char* b) { return strcmp(a, b); }
// Looks at the first letter only, so "b1" and "b2" tie and the order they end up in shows whether
// the sort is stable.
int CompareFirst(const char* a, const char* b) { return a[0] - b[0]; }

class FileInfoAttsTest : public test::CFileViewTest {
protected:
  // The fixture's own files come first, kAlone being 4, so the file added by BuildFive is number
  // 5.
  enum { kFive = 5 };  // a file alone, without hash, holding 1 to 5

  void BuildFive() {
    BuildWith({FileSpec("Z:\\x\\five.jpg", "", {1, 2, 3, 4, 5})});
    // Commits, so that every later End(0) goes back to the list 1 to 5.
    End(1);
  }
  // Reads the list in its stored order through a read-only view. Needs a running transaction, and
  // closes the view before returning so that it does not stay open during the next step.
  std::vector<u32> Atts(u32 file) {
    CViewPtr view = View(file, false);
    std::vector<u32> ids;
    for (u32 i = 0; i < view->GetAttCount(); ++i) ids.push_back(view->GetAtt(i));
    Close(view);
    return ids;
  }
};

TEST_F(FileInfoAttsTest, MovesAndRemovalsFollowTheirTables) {
  BuildFive();
  struct {
    const char* name;
    bool move;
    // Where the moved entries go, counted in the list as it was before the move. 5, the length of
    // the list, means the end; 6 is refused with 2.
    u32 position;
    // Positions in the old list, not attribute ids; repeats count once. Moving {2, 1, 2} before
    // position 4 takes out 3 and 2 and puts them in front of 5 in their list order, giving 1, 4,
    // 2, 3, 5.
    std::vector<u32> indexes;
    bool nullIndexes;
    int result;
    std::vector<u32> after;
  } cases[] = {
      {"move two before 4", true, 4, {2, 1, 2}, false, 0, {1, 4, 2, 3, 5}},
      {"move first to the end", true, 5, {0}, false, 0, {2, 3, 4, 5, 1}},
      {"move past the end", true, 6, {}, false, 2, {1, 2, 3, 4, 5}},
      {"move at the end, none", true, 5, {}, false, 0, {1, 2, 3, 4, 5}},
      {"move without indexes", true, 0, {0}, true, 2, {1, 2, 3, 4, 5}},
      {"move an index outside", true, 0, {1, 5}, false, 2, {1, 2, 3, 4, 5}},
      {"remove repeated", false, 0, {0, 0, 2}, false, 0, {2, 4, 5}},
      {"remove none without indexes", false, 0, {}, true, 0, {1, 2, 3, 4, 5}},
      {"remove without indexes", false, 0, {0}, true, 2, {1, 2, 3, 4, 5}},
      {"remove an index outside", false, 0, {0, 5}, false, 2, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    CViewPtr view = View(kFive);
    const u32* indexes = c.nullIndexes ? nullptr : c.indexes.data();
    // With a null pointer the table's indexes only choose the count: an empty list passes 0, which
    // a removal accepts, and any other passes 1, which is refused.
    const u32 count = static_cast<u32>(c.nullIndexes ? (c.indexes.empty() ? 0 : 1) : c.indexes.size());
    EXPECT_EQ(c.move ? view->MoveAtts(c.position, count, indexes) : view->RemoveAtts(count, indexes),
              c.result);
    Close(view);
    EXPECT_EQ(Atts(kFive), c.after);
    // The checker answers with an empty text when the whole database agrees, so refused calls are
    // shown to have left nothing half done.
    EXPECT_EQ(CheckAll(), "");
    End(0);
  }
}

TEST_F(FileInfoAttsTest, SingleFileEdges) {
  BuildFive();
  Begin();
  CViewPtr readOnly = View(kAlone, false);
  // Attribute 0 gives 1 here but 2 on the writable view below, so being read-only is tested before
  // the argument. Calls that would change nothing are refused too.
  EXPECT_EQ(readOnly->AddAtt(0), 1);
  EXPECT_EQ(readOnly->AddAtt(kAlpha), 1);
  EXPECT_EQ(readOnly->SortAtts(CompareBytes, false), 1);
  EXPECT_EQ(readOnly->MoveAtts(0, 0, nullptr), 1);
  EXPECT_EQ(readOnly->RemoveAtts(0, nullptr), 1);
  EXPECT_EQ(readOnly->RemoveAllAtts(), 1);
  Close(readOnly);

  CViewPtr view = View(kAlone);
  EXPECT_EQ(view->AddAtt(0), 2);
  EXPECT_EQ(view->AddAtt(kCharlie), 0);  // listed already: no change
  EXPECT_EQ(view->SortAtts(nullptr, false), 2);
  // An id that no attribute has throws, unlike 0, which is answered with a code.
  EXPECT_THROW(view->AddAtt(99), CException);
  // Starts at a value that is not the answer, so the 0 checked below must have been written by
  // FindAtt.
  u32 index = 7;
  EXPECT_EQ(view->FindAtt(kCharlie, nullptr), 1);
  EXPECT_EQ(view->FindAtt(kCharlie, &index), 1);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(view->FindAtt(kEcho, &index), 0);
  // The file lists one attribute, so 1 is the first index past the end.
  EXPECT_THROW(view->GetAtt(1), CException);
  EXPECT_EQ(view->RemoveAllAtts(), 0);
  EXPECT_EQ(view->RemoveAllAtts(), 0);
  EXPECT_EQ(view->GetAttCount(), 0u);
  Close(view);
  EXPECT_EQ(CheckAll(), "");
  End(1);

  // Stable by name: "b1", "a", "b2" under a comparator of first letters.
  Begin();
  // The temporary view is destroyed at the end of the statement, so each new name is released
  // before the sort reads it.
  CAttInfo(&m_db, 1, true).SetName("b1");
  CAttInfo(&m_db, 2, true).SetName("a");
  CAttInfo(&m_db, 3, true).SetName("b2");
  view = View(kFive);
  ASSERT_EQ(view->RemoveAtts(2, std::vector<u32>{3, 4}.data()), 0);
  EXPECT_EQ(view->SortAtts(CompareFirst, false), 0);
  Close(view);
  EXPECT_EQ(Atts(kFive), (std::vector<u32>{2, 1, 3}));
  view = View(kFive);
  // Ties keep their order when descending too: from 2, 1, 3 the result is 1, 3, 2. Simply
  // reversing the ascending list would give 3, 1, 2.
  EXPECT_EQ(view->SortAtts(CompareFirst, true), 0);
  Close(view);
  EXPECT_EQ(Atts(kFive), (std::vector<u32>{1, 3, 2}));
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoAttsTest, AFullListRefusesAndAPathlessFileEntersNoTree) {
  CDatabaseSettings settings = SmallSettings();
  // The master already lists two attributes, so its list is full from the start.
  settings.nMaxAtts = 2;
  Build(settings, [](CDatabaseBuilder& b) {
    CFileSpec spec;
    spec.bHasPath = false;
    b.AddFile(spec);  // 5
  });
  CViewPtr full = View(kMaster);
  EXPECT_EQ(full->AddAtt(kCharlie), 1);
  Close(full);
  CViewPtr pathless = View(5);
  EXPECT_EQ(pathless->AddAtt(kDelta), 0);
  EXPECT_EQ(pathless->GetAttCount(), 1u);
  Close(pathless);
  test::CCheckExpectations expected;
  // File 5 lists kDelta but has no path to be filed under, so the checker is told to expect no
  // files there. Once the attribute is removed the plain check holds again.
  expected.mapFileLists[kDelta] = {};
  EXPECT_EQ(CheckAll(expected), "");
  pathless = View(5);
  EXPECT_EQ(pathless->RemoveAtts(1, std::vector<u32>{0}.data()), 0);
  Close(pathless);
  EXPECT_EQ(CheckAll(), "");
}

// Every operation made through the master or either member reaches the whole group once: the
// checker finds each tree entry and each count exactly where the table puts them.
TEST_F(FileInfoAttsTest, ChangesThroughAnyFileReachTheWholeGroup) {
  for (u32 through : {kMaster + 0u, kMember1 + 0u, kMember2 + 0u}) {
    SCOPED_TRACE(through);
    Build();
    // Runs one operation through a fresh view and closes it before checking, so the checker sees
    // what was released to the stores.
    auto step = [&](const char* what, const std::function<int(CFileInfo&)>& op) {
      SCOPED_TRACE(what);
      CViewPtr view = View(through);
      EXPECT_EQ(op(*view), 0);
      Close(view);
      EXPECT_EQ(CheckAll(), "");
    };
    step("add", [](CFileInfo& v) { return v.AddAtt(kCharlie); });
    step("add another", [](CFileInfo& v) { return v.AddAtt(kDelta); });
    EXPECT_EQ(Atts(kMaster).size(), 4u);
    // The master's order differs from the members' from here on.
    {
      CViewPtr master = View(kMaster);
      EXPECT_EQ(master->SortAtts(CompareBytes, true), 0);
      Close(master);
      EXPECT_EQ(Atts(kMaster), (std::vector<u32>{kDelta, kCharlie, kBravo, kAlpha}));
    }
    // Read after the sort, since the index passed below counts in this file's own order. Through
    // the master, index 3 is kAlpha.
    std::vector<u32> mine = Atts(through);
    step("move", [](CFileInfo& v) { return v.MoveAtts(0, 1, std::vector<u32>{3}.data()); });
    std::vector<u32> moved = Atts(through);
    EXPECT_EQ(moved[0], mine[3]);
    // Removing the entry at position 0 of this file removes that attribute everywhere.
    const u32 removed = moved[0];
    step("remove", [](CFileInfo& v) { return v.RemoveAtts(1, std::vector<u32>{0}.data()); });
    for (u32 file : {kMaster + 0u, kMember1 + 0u, kMember2 + 0u}) {
      const std::vector<u32> atts = Atts(file);
      EXPECT_EQ(atts.size(), 3u);
      EXPECT_EQ(std::count(atts.begin(), atts.end(), removed), 0);
    }
    step("sort", [](CFileInfo& v) { return v.SortAtts(CompareBytes, false); });
    step("comment", [](CFileInfo& v) { return v.SetComment("shared"); });
    step("remove all", [](CFileInfo& v) { return v.RemoveAllAtts(); });
    // Asked of the second member whichever file the change went through, so it also shows that the
    // removal spread.
    EXPECT_EQ(Atts(kMember2).size(), 0u);
    End(1);
    m_db.Close();
    // The next round builds in the same place, so the database is closed first and then deleted.
    test::RemoveTree(m_strDb);
  }
}

}  // namespace
}  // namespace ugbm
