// The transaction context and the log it writes.
#include "ugbm/storage/t_context.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/storage/commit.h"
#include "ugbm/storage/dustbox.h"
#include "ugbm/storage/logged_file.h"
#include "ugbm/storage/regular_file.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

// Any failure to read the attributes counts as absent, and files and folders both count as
// present. The tests use it on either kind.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every file and folder below root, by relative path, with a file's bytes ("<dir>" for a folder).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((root + "\\*.*").c_str(), &data);
  // A root that cannot be listed gives the same empty map as an empty folder. Where that
  // difference matters, a test has to call Exists as well.
  if (find == INVALID_HANDLE_VALUE) return tree;
  do {
    const std::string name = data.cFileName;
    // Without this test the recursion would enter "." again and again. The continue still
    // evaluates the loop condition, so FindNextFileA moves on to the next name.
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[name] = "<dir>";
      // The recursive call returns paths relative to the subfolder, so each key gets the folder's
      // name in front: "b" inside "sub" becomes "sub\b".
      for (const auto& entry : Tree(root + "\\" + name)) tree[name + "\\" + entry.first] = entry.second;
    } else {
      tree[name] = ReadWholeFile(root + "\\" + name);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return tree;
}

std::string Record(const std::string& text) {
  // The length counts the closing NUL but not its own four bytes. "a" has length 2 and takes 6
  // bytes as a record; "a\c" has length 4 and takes 8.
  const u32 length = static_cast<u32>(text.size() + 1);
  std::string record(4, '\0');
  // Low byte first: a length of 261 is stored as 05 01 00 00.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(length >> (8 * i));
  return record + text + std::string(1, '\0');
}

// A transaction folder with its dustbox, and a writable context over it.
class TContextTest : public ::testing::Test {
protected:
  // Both strings are built from m_root, which works only because m_root is declared before them.
  // Members are initialised in the order of declaration.
  TContextTest() : m_strDustbox(m_root / "dustbox"), m_strLog(m_root / "log") {
    CreateDirectoryA(m_strDustbox.c_str(), nullptr);
    CDustbox::GetInstance().Register(m_strDustbox.c_str());
  }
  ~TContextTest() override { CDustbox::GetInstance().Unregister(m_strDustbox.c_str()); }

  // The context is made on the first call, so a test can lay out its "existing" files beforehand.
  // What the test creates through the context afterwards belongs to the transaction.
  CTContext& Writable() {
    if (!m_pContext) m_pContext.reset(new CTContext(m_root.Path().c_str(), 1, DestroyObject));
    return *m_pContext;
  }

  std::string Path(const std::string& name) const { return m_root / name; }
  // A missing list and an empty one both come back as "". A test that must tell them apart checks
  // for the file itself.
  std::string Clist() const { return Exists(m_strLog + "\\clist") ? ReadWholeFile(m_strLog + "\\clist") : ""; }
  std::string KeyFolder(const std::string& path) const {
    return m_strLog + "\\files\\" + GetFileKey(path.c_str());
  }
  std::map<std::string, std::string> Dugout() const { return Tree(m_strLog + "\\dugout"); }

  void WriteThrough(CTContext& context, const std::string& path, const std::string& bytes) {
    CTransaction::IFile* file = context.OpenFile(path.c_str(), 1);
    EXPECT_EQ(file->Write(bytes.data(), static_cast<u32>(bytes.size())), bytes.size());
    // Cuts off what is left of longer old content. Writing "new" over "original" must end with a
    // size of 3, not 8.
    file->Truncate();
    context.CloseFile(file);
  }

  std::string ReadThrough(CTContext& context, const std::string& path) {
    CTransaction::IFile* file = context.OpenFile(path.c_str(), 0);
    std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
    EXPECT_EQ(file->Read(&bytes[0], static_cast<u32>(bytes.size())), bytes.size());
    context.CloseFile(file);
    return bytes;
  }

  // Declared first so that it is destroyed last: the context in m_pContext goes away while its
  // folder is still there.
  test::CTempFolder m_root;
  std::string m_strDustbox;
  std::string m_strLog;
  std::unique_ptr<CTContext> m_pContext;
};

TEST_F(TContextTest, AWritableContextMakesTheLogAndARepeatedOneFails) {
  Writable();
  // The exact comparison also shows that "clist" is not made up front; it appears with the first
  // created item.
  EXPECT_EQ(Tree(m_strLog), (std::map<std::string, std::string>{{"dugout", "<dir>"}, {"files", "<dir>"}}));
  // The second context is refused while the first one's log exists. The check after it makes sure
  // that the failed attempt did not disturb the first context.
  EXPECT_THROW(CTContext(m_root.Path().c_str(), 1, DestroyObject), CException);
  EXPECT_EQ(Writable().IsWritable(), 1u);
}

TEST_F(TContextTest, AReadOnlyContextRefusesEveryChangeAndTouchesNoLog) {
  WriteWholeFile(Path("data"), "abc");
  CTContext context(m_root.Path().c_str(), 0, DestroyObject);
  EXPECT_EQ(context.IsWritable(), 0u);
  // Removing a missing item does nothing in a writable context, so a throw for this name can only
  // come from the context being read-only.
  const std::string missing = Path("missing");
  EXPECT_THROW(context.CreateEmptyFile(missing.c_str()), CException);
  EXPECT_THROW(context.MakeFolder(missing.c_str()), CException);
  EXPECT_THROW(context.RemoveFile(missing.c_str()), CException);
  EXPECT_THROW(context.RemoveFolder(missing.c_str()), CException);
  EXPECT_THROW(context.OpenFile(Path("data").c_str(), 1), CException);
  CTransaction::IFile* file = context.OpenFile(Path("data").c_str(), 0);
  EXPECT_NE(dynamic_cast<CRegularFile*>(file), nullptr);
  context.CloseFile(file);
  EXPECT_FALSE(Exists(m_strLog));
}

TEST_F(TContextTest, CreatingListsTheItemUnlessSomethingIsThere) {
  WriteWholeFile(Path("file"), "");
  CreateDirectoryA(Path("folder").c_str(), nullptr);
  CTContext& context = Writable();
  // An occupied name is reported by the return value 5, not by an exception, and the kind of item
  // in the way does not matter. A successful creation returns 0.
  EXPECT_EQ(context.MakeFolder(Path("file").c_str()), 5);
  EXPECT_EQ(context.CreateEmptyFile(Path("folder").c_str()), 5);
  // The occupied name has to be noticed before a record is written. A listed item counts as made
  // by the transaction, so a roll back would treat the user's file as its own.
  EXPECT_FALSE(Exists(m_strLog + "\\clist"));
  EXPECT_EQ(context.MakeFolder(Path("new").c_str()), 0);
  EXPECT_EQ(context.CreateEmptyFile(Path("new\\a").c_str()), 0);
  // The same answer holds for an item that this transaction made itself, and the list below must
  // not gain a second record for it.
  EXPECT_EQ(context.CreateEmptyFile(Path("new\\a").c_str()), 5);
  EXPECT_EQ(Clist(), Record(Path("new")) + Record(Path("new\\a")));
  EXPECT_EQ(Tree(Path("new")), (std::map<std::string, std::string>{{"a", ""}}));
  // A creation that the system refuses takes its record back.
  EXPECT_THROW(context.CreateEmptyFile(Path("none\\b").c_str()), CException);
  EXPECT_THROW(context.MakeFolder(Path("none\\c").c_str()), CException);
  EXPECT_EQ(Clist(), Record(Path("new")) + Record(Path("new\\a")));
}

TEST_F(TContextTest, ACreatedFileIsWrittenInPlace) {
  CTContext& context = Writable();
  ASSERT_EQ(context.CreateEmptyFile(Path("new").c_str()), 0);
  CTransaction::IFile* file = context.OpenFile(Path("new").c_str(), 1);
  // A created file has no earlier content to preserve; its clist record is enough to undo it. So
  // it gets a plain file and no key folder.
  EXPECT_NE(dynamic_cast<CRegularFile*>(file), nullptr);
  file->Write("abc", 3);
  context.CloseFile(file);
  EXPECT_EQ(ReadWholeFile(Path("new")), "abc");
  EXPECT_EQ(Tree(m_strLog + "\\files").size(), 0u);
}

TEST_F(TContextTest, AnExistingFileIsLoggedFromItsFirstWritableOpening) {
  WriteWholeFile(Path("data"), "original");
  CTContext& context = Writable();
  // Reading alone must not start logging: the log still holds just its two folders afterwards.
  EXPECT_EQ(ReadThrough(context, Path("data")), "original");
  EXPECT_EQ(Tree(m_strLog), (std::map<std::string, std::string>{{"dugout", "<dir>"}, {"files", "<dir>"}}));

  WriteThrough(context, Path("data"), "new");
  const std::string key = KeyFolder(Path("data"));
  EXPECT_EQ(Tree(key).count("blocks"), 1u);
  EXPECT_EQ(ReadWholeFile(key + "\\path"), Record(Path("data")));
  // The size kept in the key folder is that of the new content, 3 for "new", while the file at its
  // place still has its 8 original bytes.
  EXPECT_EQ(ReadLoggedSize(CPath(key.c_str())), 3u);
  EXPECT_EQ(ReadWholeFile(Path("data")), "original");
  // Every later opening goes through the log, also for reading.
  CTransaction::IFile* file = context.OpenFile(Path("data").c_str(), 0);
  EXPECT_NE(dynamic_cast<CLoggedFile*>(file), nullptr);
  context.CloseFile(file);
  EXPECT_EQ(ReadThrough(context, Path("data")), "new");
}

TEST_F(TContextTest, AFailedWritableOpeningLeavesNoKeyFolder) {
  CreateDirectoryA(Path("folder").c_str(), nullptr);
  CTContext& context = Writable();
  for (const char* name : {"missing", "folder"}) {
    EXPECT_THROW(context.OpenFile(Path(name).c_str(), 1), CException) << name;
    // The read opening comes second on purpose. A key folder left by the failed writable opening
    // would send it through the log instead of to the missing file or the folder.
    EXPECT_THROW(context.OpenFile(Path(name).c_str(), 0), CException) << name;
  }
  EXPECT_EQ(Tree(m_strLog + "\\files").size(), 0u);
}

// A discard that moves nothing (here: no dustbox worker runs) leaves the key folder of a file that
// ended up unchanged in place; the context must find it there, for every later operation.
TEST_F(TContextTest, AKeyFolderThatADiscardLeftIsStillUsed) {
  WriteWholeFile(Path("data"), "original");
  CTContext& context = Writable();
  // With the dustbox unregistered, the discard at the end of the next write cannot move the key
  // folder away.
  CDustbox::GetInstance().Unregister(m_strDustbox.c_str());
  WriteThrough(context, Path("data"), "original");
  const std::string key = KeyFolder(Path("data"));
  // The rest of the test depends on this leftover folder, hence ASSERT: without it the later steps
  // would only repeat the ordinary case.
  ASSERT_TRUE(Exists(key));
  WriteThrough(context, Path("data"), "changed");
  EXPECT_EQ(ReadThrough(context, Path("data")), "changed");
  EXPECT_EQ(ReadLoggedSize(CPath(key.c_str())), 7u);
  EXPECT_EQ(ReadWholeFile(Path("data")), "original");
  // The removal below has to get rid of the key folder, so the dustbox must be back. This also
  // restores the registration that the fixture's destructor undoes.
  CDustbox::GetInstance().Register(m_strDustbox.c_str());
  context.RemoveFile(Path("data").c_str());
  EXPECT_FALSE(Exists(key));
  EXPECT_FALSE(Exists(Path("data")));
}

TEST_F(TContextTest, PathsTooLongForTheLogAreRefusedBeforeAnythingIsWritten) {
  // 260 bytes is the longest path a record holds (and one byte more than the file API takes).
  const std::string base = Path("");
  // Padding by the length of base makes the total exact wherever the temporary folder lies: 259
  // characters here, 261 below. The base itself must not be longer than 259, or the unsigned
  // subtraction wraps.
  const std::string fits = base + std::string(259 - base.size(), 'f');
  const std::string tooLong = base + std::string(261 - base.size(), 'l');
  CTContext& context = Writable();
  EXPECT_EQ(context.CreateEmptyFile(fits.c_str()), 0);
  EXPECT_EQ(Clist(), Record(fits));
  // The snapshot is taken after the accepted path was logged, so the comparison at the end catches
  // an extra clist record as well as a stray key folder.
  const auto before = Tree(m_strLog);
  EXPECT_THROW(context.CreateEmptyFile(tooLong.c_str()), CException);
  EXPECT_THROW(context.MakeFolder(tooLong.c_str()), CException);
  EXPECT_THROW(context.OpenFile(tooLong.c_str(), 1), CException);
  EXPECT_FALSE(Exists(tooLong));
  EXPECT_EQ(Tree(m_strLog), before);
}

TEST_F(TContextTest, RemovingWhatIsNotThereDoesNothing) {
  WriteWholeFile(Path("file"), "abc");
  CTContext& context = Writable();
  context.RemoveFile(Path("missing").c_str());
  context.RemoveFolder(Path("missing").c_str());
  // RemoveFolder leaves a file alone even though the name exists, and neither the list nor the
  // dugout records the attempt.
  context.RemoveFolder(Path("file").c_str());
  EXPECT_EQ(ReadWholeFile(Path("file")), "abc");
  EXPECT_EQ(Tree(m_strLog), (std::map<std::string, std::string>{{"dugout", "<dir>"}, {"files", "<dir>"}}));
}

TEST_F(TContextTest, ACreatedFileThatIsRemovedLeavesNoTrace) {
  CTContext& context = Writable();
  ASSERT_EQ(context.CreateEmptyFile(Path("a").c_str()), 0);
  ASSERT_EQ(context.CreateEmptyFile(Path("b").c_str()), 0);
  ASSERT_EQ(context.CreateEmptyFile(Path("c").c_str()), 0);
  // The middle of three is removed so that the list check covers both sides: the record before it
  // stays, and the one after it moves up intact.
  context.RemoveFile(Path("b").c_str());
  EXPECT_FALSE(Exists(Path("b")));
  EXPECT_EQ(Clist(), Record(Path("a")) + Record(Path("c")));
  // The dugout keeps items that existed before the transaction. This one did not, so there is
  // nothing to bring back.
  EXPECT_TRUE(Dugout().empty());
}

TEST_F(TContextTest, AChangedExistingFileIsRemovedUnchangedIntoTheDugout) {
  WriteWholeFile(Path("data"), "original");
  CTContext& context = Writable();
  WriteThrough(context, Path("data"), "changed");
  context.RemoveFile(Path("data").c_str());
  EXPECT_FALSE(Exists(Path("data")));
  EXPECT_FALSE(Exists(KeyFolder(Path("data"))));
  const auto dugout = Dugout();
  // The three are the entry's folder, its "path" record and the item itself under "hoge". The
  // folder's name is a prefix of the other two keys, so it sorts first and begin() finds it.
  ASSERT_EQ(dugout.size(), 3u);
  const std::string entry = dugout.begin()->first;
  EXPECT_EQ(dugout.at(entry + "\\path"), Record(Path("data")));
  EXPECT_EQ(dugout.at(entry + "\\hoge"), "original");
}

TEST_F(TContextTest, AnExistingFolderLeavesWithoutWhatTheTransactionMadeInIt) {
  CreateDirectoryA(Path("old").c_str(), nullptr);
  CreateDirectoryA(Path("old\\sub").c_str(), nullptr);
  WriteWholeFile(Path("old\\sub\\kept"), "kept");
  WriteWholeFile(Path("old\\changed"), "before");
  CTContext& context = Writable();
  // This file lies outside the removed folder. Its record must be the only one to survive, which
  // shows that the list is filtered by path and not just emptied.
  ASSERT_EQ(context.CreateEmptyFile(Path("other").c_str()), 0);
  ASSERT_EQ(context.CreateEmptyFile(Path("old\\sub\\made").c_str()), 0);
  ASSERT_EQ(context.MakeFolder(Path("old\\dir").c_str()), 0);
  ASSERT_EQ(context.CreateEmptyFile(Path("old\\dir\\inner").c_str()), 0);
  WriteThrough(context, Path("old\\changed"), "after");
  context.RemoveFolder(Path("old").c_str());

  EXPECT_FALSE(Exists(Path("old")));
  EXPECT_EQ(Clist(), Record(Path("other")));
  EXPECT_EQ(Tree(m_strLog + "\\files").size(), 0u);
  auto dugout = Dugout();
  const std::string entry = dugout.begin()->first;
  EXPECT_EQ(dugout.at(entry + "\\path"), Record(Path("old")));
  // "changed" appears with its old bytes, and "sub\made" and "dir" are absent. Moving the folder
  // back would therefore restore exactly what stood there before the transaction.
  std::map<std::string, std::string> expected = {
      {entry, "<dir>"},
      {entry + "\\path", Record(Path("old"))},
      {entry + "\\hoge", "<dir>"},
      {entry + "\\hoge\\changed", "before"},
      {entry + "\\hoge\\sub", "<dir>"},
      {entry + "\\hoge\\sub\\kept", "kept"},
  };
  EXPECT_EQ(dugout, expected);
}

TEST_F(TContextTest, ACreatedFolderIsDiscardedWithEverythingBelowIt) {
  CTContext& context = Writable();
  // "first" and "last" enclose the folder's three records in the list, so removing those must
  // leave both neighbours and their order alone.
  ASSERT_EQ(context.CreateEmptyFile(Path("first").c_str()), 0);
  ASSERT_EQ(context.MakeFolder(Path("new").c_str()), 0);
  ASSERT_EQ(context.MakeFolder(Path("new\\sub").c_str()), 0);
  ASSERT_EQ(context.CreateEmptyFile(Path("new\\sub\\a").c_str()), 0);
  ASSERT_EQ(context.CreateEmptyFile(Path("last").c_str()), 0);
  context.RemoveFolder(Path("new").c_str());
  EXPECT_FALSE(Exists(Path("new")));
  EXPECT_EQ(Clist(), Record(Path("first")) + Record(Path("last")));
  EXPECT_TRUE(Dugout().empty());
}

TEST_F(TContextTest, TwoTextsOfOneFileAreTwoFilesForTheLog) {
  WriteWholeFile(Path("data"), "abc");
  CTContext& context = Writable();
  // Windows resolves both spellings to one file, but the key is computed from the text, so this
  // one has a different key folder.
  std::string slashed = m_root.Path() + "/data";
  WriteThrough(context, Path("data"), "x");
  EXPECT_FALSE(Exists(KeyFolder(slashed)));
  CTransaction::IFile* file = context.OpenFile(slashed.c_str(), 0);
  // The lookup by this text finds no key folder, so the opening gets the file itself and not the
  // logged "x".
  EXPECT_NE(dynamic_cast<CRegularFile*>(file), nullptr);
  context.CloseFile(file);
}

// Interruptions: a child runs a transaction script and is killed at each call of the file layer
// that changes the file system (natively; the Windows build has no such counter and checks the
// whole run only). Whatever it leaves, a roll back restores the data exactly: every item that the
// transaction made is still listed in "clist", and every item that was there before is unchanged,
// at its place or in a complete dugout entry that holds nothing the transaction made.
TEST(TContextInterruptionTest, EveryInterruptionLeavesALogThatARollBackUndoes) {
  typedef std::map<std::string, std::string> Tree_t;
  const Tree_t initial = {{"keep", "keep"}, {"edit", "edit-original"}, {"old", "<dir>"},
                          {"old\\a", "a"},  {"old\\sub", "<dir>"},     {"old\\sub\\b", "b"}};
  unsigned nKills = 0;
  // The kill point moves forward by one call per round until the script ends before reaching it
  // and exits with 0. The upper bound only keeps a faulty run from going on forever.
  for (unsigned n = 1; n < 10000; ++n) {
    test::CTempFolder root;
    const std::string dustbox = root / "dustbox";
    const std::string data = root / "data";
    CreateDirectoryA(dustbox.c_str(), nullptr);
    CreateDirectoryA(data.c_str(), nullptr);
    // The map's sorted order puts a folder before its contents ("old", "old\a", "old\sub",
    // "old\sub\b"). CreateDirectoryA makes one level at a time, so it relies on that.
    for (const auto& item : initial) {
      if (item.second == "<dir>")
        CreateDirectoryA((data + "\\" + item.first).c_str(), nullptr);
      else
        WriteWholeFile(data + "\\" + item.first, item.second);
    }
    int nExit = -1;
    {
      platform::CChildProcess child(test::HelperProgram("t_context_child"), {root.Path()},
                                    {"UGBM_KILL_AT_CALL=" + std::to_string(n)});
      ASSERT_TRUE(child.Started());
      ASSERT_TRUE(child.Wait(60000, &nExit));
    }
    // The child returns 1 when the script throws. That must not pass for a kill, or a broken
    // script would look like a tested interruption.
    ASSERT_NE(nExit, 1) << "the script failed, kill point " << n;
    // After a full run "edit" is empty because the script changes it, removes it and creates it
    // anew. The transaction is still open then, so the roll back below has work to do in this case
    // too.
    if (nExit == 0) {
      // The whole script ran: what is left of the data is what it made and what it kept.
      EXPECT_EQ(Tree(data), (Tree_t{{"edit", ""}, {"keep", "keep"}}));
    } else {
      ++nKills;
    }
    // The child's registration ended with its process, so the roll back needs one in this process.
    CDustbox::GetInstance().Register(dustbox.c_str());
    EXPECT_NO_THROW(RollBack(CPath(root.Path().c_str())));
    CDustbox::GetInstance().Unregister(dustbox.c_str());
    EXPECT_EQ(Tree(data), initial);
    EXPECT_FALSE(Exists(root / "log"));
    // Later kill points would mostly repeat the same failure, so the loop stops at the first and
    // names it.
    if (HasFailure()) {
      ADD_FAILURE() << "at kill point " << n;
      break;
    }
    if (nExit == 0) break;
  }
  RecordProperty("kill_points", static_cast<int>(nKills));
}

// The clist records themselves.
class ClistTest : public ::testing::Test {
protected:
  ClistTest() : m_clist((m_folder / "clist").c_str()) {}
  test::CTempFolder m_folder;
  CPath m_clist;
};

TEST_F(ClistTest, RecordsAreFoundAppendedAndRemovedByExactText) {
  // A list that does not exist yet is searched like an empty one: -1, not an exception.
  EXPECT_EQ(FindClistRecord(m_clist, "a"), -1);
  for (const char* path : {"a", "bb", "a\\c", "bb"}) AppendClistRecord(m_clist, path);
  EXPECT_EQ(FindClistRecord(m_clist, "a"), 0);
  // Offsets count whole records: "a" takes 4 + 2 = 6 bytes, so the first "bb" starts at 6. With
  // its 7 bytes, "a\c" starts at 13. The second "bb" is not reported while the first is there.
  EXPECT_EQ(FindClistRecord(m_clist, "bb"), 6);
  EXPECT_EQ(FindClistRecord(m_clist, "a\\c"), 13);
  EXPECT_EQ(FindClistRecord(m_clist, "A"), -1);
  EXPECT_EQ(FindClistRecord(m_clist, "b"), -1);
  // Removal goes by offset, so only the first "bb" goes. "a\c" moves down to 6 and the other "bb"
  // to 14, which is why the next removal looks its offset up again.
  RemoveClistRecord(m_clist, 6);
  EXPECT_EQ(ReadWholeFile(m_clist.GetText()), Record("a") + Record("a\\c") + Record("bb"));
  RemoveClistRecord(m_clist, FindClistRecord(m_clist, "bb"));
  RemoveClistRecord(m_clist, 0);
  EXPECT_EQ(ReadWholeFile(m_clist.GetText()), Record("a\\c"));
  RemoveClistRecord(m_clist, 0);
  EXPECT_EQ(ReadWholeFile(m_clist.GetText()), "");
}

TEST_F(ClistTest, DamagedRecordsAreRefused) {
  std::string tooLong = Record(std::string(261, 'x'));
  std::string noNul = Record("abc");
  // Overwrites the closing NUL, so the length is still right but the text has no end.
  noNul[noNul.size() - 1] = 'd';
  const std::string cases[] = {
      tooLong,
      std::string(4, '\0'),           // L = 0
      Record("abc").substr(0, 6),     // cut short
      noNul,
      Record(std::string("a\0b", 3)),  // a NUL inside the text
  };
  for (const std::string& bytes : cases) {
    WriteWholeFile(m_clist.GetText(), Record("first") + bytes);
    // The searched text is absent, so the search must read past "first" and meet the damage.
    // Looking for "first" stops before it and still succeeds.
    EXPECT_THROW(FindClistRecord(m_clist, "other"), CException) << bytes;
    EXPECT_EQ(FindClistRecord(m_clist, "first"), 0);
  }
  // A length cut short is the end of the list.
  WriteWholeFile(m_clist.GetText(), Record("first") + "\x01");
  EXPECT_EQ(FindClistRecord(m_clist, "other"), -1);
}

TEST_F(ClistTest, WritersRefuseRecordsLongerThanTheLimit) {
  EXPECT_THROW(AppendClistRecord(m_clist, std::string(261, 'x').c_str()), CException);
  // The limit is checked before the list is opened for writing, so a refusal does not even leave
  // an empty file.
  EXPECT_FALSE(Exists(m_clist.GetText()));
  EXPECT_THROW(WritePathFile(CPath(m_folder.Path().c_str()), std::string(261, 'x').c_str()),
               CException);
  EXPECT_FALSE(Exists(m_folder / "path"));
  // The limit counts the text without its NUL: 260 characters pass although the stored length is
  // 261.
  AppendClistRecord(m_clist, std::string(260, 'x').c_str());
  EXPECT_EQ(FindClistRecord(m_clist, std::string(260, 'x').c_str()), 0);
}

// A file's key folder is named by the 64 upper-case hexadecimal digits of the SHA-256 of its
// path text, byte for byte.
TEST(LogNamesTest, AKeyFolderIsNamedByTheDigestOfThePathText) {
  EXPECT_EQ(GetFileKey("C:\\db\\transaction\\ugbinfo"),
            "DE67B833C66785D3B71E16286B79A3499F13DDE9547702DD00B41DBAF7E00884");
  // "abc" is a standard SHA-256 test input, so the expected digest does not depend on this code.
  // It covers the three letters without a closing NUL.
  EXPECT_STREQ(GetKeyFolder(CPath("C:\\T"), "abc").GetText(),
               "C:\\T\\log\\files\\BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

}  // namespace
}  // namespace ugbm
