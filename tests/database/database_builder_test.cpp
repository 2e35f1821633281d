/*
 * Tests the database builder of the test support by building databases and reading the result back
 * from disk. Small helpers turn numbers and texts into the bytes a record should hold, and a
 * reader with a context of its own fetches records, ids and tree entries to compare with them. In
 * the first test the builder is closed and destroyed before the reader opens the stores. The
 * second test covers settings that leave stores out and input that the builder must refuse.
 */
#include "tests/support/database_builder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "ugbm/database/ugb.h"
#include "ugbm/exception.h"
#include "ugbm/object.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/record_file.h"

namespace ugbm {
namespace {

using test::CDatabaseBuilder;
using test::CDatabaseSettings;
using test::CFileSpec;
using test::CTempFolder;
using test::ReadWholeFile;

// Puts the low byte first whatever the machine's byte order: 261 becomes 05 01 00 00.
std::string U32(u32 value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// Fills with zeros up to size; a longer text would be cut to size without a terminator.
std::string Padded(const std::string& text, size_t size) {
  std::string bytes = text;
  bytes.resize(size, '\0');
  return bytes;
}

// True for folders as well as files; a failed query counts as absent.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Lets unique_ptr release the context through DestroyObject in place of delete. unique_ptr does
// not call it for a null pointer.
struct CContextDeleter {
  void operator()(CFileSystem::IContext* context) const { DestroyObject(context); }
};

// Reads a built database back through a read-only plain context.
class CReader {
public:
  explicit CReader(const std::string& folder)
      : m_strFolder(folder), m_pContext(CFileSystem::CreateFSContext(0)) {}

  // The bytes of a record (size bytes from its start).
  std::string Record(const char* store, u32 id, u32 size) {
    // The id must be in use and size must not exceed the store's record size. The bytes are copied
    // while the record is locked, so the string stays valid after Unlock and after the file object
    // is gone.
    CRecordFile file;
    file.Open(m_pContext.get(), Path(store).c_str(), 0);
    const void* record = file.Lock(id, 0);
    std::string bytes(static_cast<const char*>(record), size);
    file.Unlock(record);
    return bytes;
  }
  // The highest id and the ids in use.
  std::vector<u32> Ids(const char* store) {
    CRecordFile file;
    file.Open(m_pContext.get(), Path(store).c_str(), 0);
    std::vector<u32> ids;
    for (u32 id = 1; id <= file.GetMaxId(); ++id)
      if (file.Exists(id)) ids.push_back(id);
    // The highest id comes last, after the ids in use: {1, 2, 3, 5, 5} means that 1, 2, 3 and 5
    // exist and the highest is 5. This tells a gap from a lowered maximum.
    ids.push_back(file.GetMaxId());
    return ids;
  }
  // Every entry as "key=value" (value as a u32 when it has 4 bytes), in key order.
  std::vector<std::string> Entries(const std::string& tree, const CGuid& order, u32 cbKey,
                                   u32 cbValue, bool textKeys) {
    CBPTree bt;
    bt.Open(m_pContext.get(), Path(tree).c_str(), 0, &order, nullptr);
    std::vector<std::string> entries;
    // First needs an entry to stand on, so an empty tree skips the loop, which would otherwise
    // read before it tests.
    if (bt.GetCount() > 0) {
      CBPTree::CURSOR cursor;
      bt.First(&cursor);
      do {
        std::string key(cbKey, '\0');
        bt.GetKey(&cursor, &key[0], cbKey);
        // A text key ends at its first zero. Other keys show only their first byte, which is
        // enough here: the ids are below 256 and each hash repeats one byte, so hash1 shows as 17.
        // The cast to u8 keeps bytes from 0x80 up positive.
        std::string entry = textKeys ? std::string(key.c_str())
                                     : std::to_string(static_cast<u8>(key[0]));
        // A tree without values gives the bare key. Otherwise exactly 4 bytes are read as an id,
        // so cbValue is only tested for zero.
        if (cbValue) {
          char value[4];
          bt.GetValue(&cursor, value, 4);
          u32 id;
          memcpy(&id, value, 4);
          entry += "=" + std::to_string(id);
        }
        entries.push_back(entry);
      } while (bt.MoveNext(&cursor, 1, 1) != 4);
    }
    // Compares the tree's own count with the entries the walk met, which catches a walk that stops
    // early or a count that has drifted.
    EXPECT_EQ(bt.GetCount(), entries.size()) << tree;
    return entries;
  }
  std::string Path(const std::string& name) const { return m_strFolder + "\\" + name; }

private:
  std::string m_strFolder;
  std::unique_ptr<CFileSystem::IContext, CContextDeleter> m_pContext;
};

typedef std::vector<std::string> Strings;
typedef std::vector<u32> Ids;

// A small database: two attributes (plus one merged into another and one freed), a same-hash
// group of two with a comment, an imported file, a file without path that holds the alias, and
// a freed file id. Every store, read back, holds what the formats say.
TEST(DatabaseBuilderTest, BuildsEveryStoreAsTheFormatsSay) {
  CTempFolder temp;
  const std::string db = temp / "db";
  CDatabaseSettings settings;
  settings.cbFileUserData = 4;
  const u32 P = settings.cbPath, H = settings.cbHash, N = settings.cbAttName;
  const std::string hash1(16, '\x11'), hash2(16, '\x22');
  std::string imported;
  {
    CDatabaseBuilder builder(db, settings);
    EXPECT_EQ(builder.AddAttribute("red"), 1u);
    EXPECT_EQ(builder.AddAttribute("blue"), 2u);
    EXPECT_EQ(builder.AddAttribute("old"), 3u);
    EXPECT_EQ(builder.AddAttribute("gone"), 4u);
    // Frees the record but not the name: "gone=4" is still expected in attname_db below, while id
    // 4 is missing from attinfo_db.
    builder.FreeAttribute(4);

    CFileSpec master;
    master.strPath = "C:\\img\\a.jpg";
    master.strHash = hash1;
    master.strComment = "sunset";
    master.strUserData = "ABCD";
    master.vecAtts = {1, 3};
    EXPECT_EQ(builder.AddFile(master), 1u);
    // The copy shares hash, comment and attributes with file 1. The same hash makes it a member of
    // file 1's group, and the same comment text still gets a second comment record.
    CFileSpec member = master;
    member.strPath = "C:\\img\\b.jpg";
    member.strUserData.clear();
    EXPECT_EQ(builder.AddFile(member), 2u);

    // Returns a path relative to the database folder. It becomes the path of file 3, which is then
    // expected in import_db and not in path_db.
    imported = builder.AddImportedCopy("C:\\src\\c.jpg", "copy bytes");
    CFileSpec copy;
    copy.strPath = imported;
    copy.bImported = true;
    copy.strHash = hash2;
    copy.vecAtts = {2};
    EXPECT_EQ(builder.AddFile(copy), 3u);

    CFileSpec freed;
    // Takes id 4 only to be freed later, which leaves a gap below file 5.
    freed.bHasPath = false;
    EXPECT_EQ(builder.AddFile(freed), 4u);
    // Must come after files 1 and 2 and before file 5. The merge moves the first two into blue's
    // tree, while file 5 is added with the id of an attribute that is already an alias.
    builder.MergeAttribute(3, 2);
    CFileSpec alias;
    alias.bHasPath = false;
    alias.strComment = "x";
    // Id 3 raises the alias's count but does not put file 5 into blue's tree. No attribute 9
    // exists; the id is stored in the record as given.
    alias.vecAtts = {3, 9};
    EXPECT_EQ(builder.AddFile(alias), 5u);
    builder.FreeFile(4);
    builder.Close();
  }
  const std::string D = "EC96FC9D83898FD6EC52585CC0A2DB9B";  // MD5 of "C:\src\"
  EXPECT_EQ(imported, "importfiles\\" + D + "\\c.jpg");

  EXPECT_EQ(ReadWholeFile(db + "\\libid"),
            std::string("\x94\xE4\xD8\x58\x12\x09\x89\x4D\x86\xA8\x2D\x66\xB2\x6D\x82\xBF", 16));
  EXPECT_EQ(ReadWholeFile(db + "\\ugbinfo"),
            U32(0x20000) + U32(261) + U32(32) + U32(512) + U32(0) + U32(4) + U32(16) + U32(256) +
                std::string(reinterpret_cast<const char*>(GUID_KEYORDER_NOCASE.abBytes), 16));
  // One list file: the group of hash1 lists its member; hash2 is alone.
  EXPECT_EQ(ReadWholeFile(db + "\\syncfile\\" + std::string(32, '1')), U32(1) + U32(2));
  // A list is named by its hash in hex digits, so sixteen bytes of 0x22 would give 32 twos. A
  // group of one file gets no list.
  EXPECT_FALSE(Exists(db + "\\syncfile\\" + std::string(32, '2')));
  EXPECT_EQ(ReadWholeFile(db + "\\" + imported), "copy bytes");
  // A length followed by the text without a terminator: "C:\src\" has 7 characters.
  EXPECT_EQ(ReadWholeFile(db + "\\importfiles\\" + D + "\\orgdirpath"), U32(7) + "C:\\src\\");
  EXPECT_FALSE(Exists(db + "\\temp"));
  for (const char* folder : {"dustbox", "transaction", "transaction\\dustbox"})
    EXPECT_TRUE(Exists(db + "\\" + folder)) << folder;

  CReader reader(db);
  EXPECT_EQ(reader.Entries("path_db", GUID_KEYORDER_NOCASE, P, 4, true),
            (Strings{"C:\\img\\a.jpg=1", "C:\\img\\b.jpg=2"}));
  EXPECT_EQ(reader.Entries("import_db", GUID_KEYORDER_NOCASE, P, 4, true),
            (Strings{imported + "=3"}));
  // Holds one entry for each hash and names the first file of the group: file 2 shares hash1 and
  // does not appear.
  EXPECT_EQ(reader.Entries("hash_db", GUID_KEYORDER_BYTES, H, 4, false), (Strings{"17=1", "34=3"}));
  EXPECT_EQ(reader.Entries("comment_db", GUID_KEYORDER_BYTES, 4, 0, false), (Strings{"1", "2"}));
  EXPECT_EQ(reader.Entries("attname_db", GUID_KEYORDER_STRING, N, 4, true),
            (Strings{"blue=2", "gone=4", "red=1"}));
  EXPECT_EQ(reader.Entries("fidlists\\1", GUID_KEYORDER_BYTES, 4, 0, false), (Strings{"1", "2"}));
  // File 3 was blue's own; 1 and 2 came with the merge.
  EXPECT_EQ(reader.Entries("fidlists\\2", GUID_KEYORDER_BYTES, 4, 0, false),
            (Strings{"1", "2", "3"}));
  EXPECT_FALSE(Exists(db + "\\fidlists\\3"));

  // Files: flags, path, hash, comment id, user data, count, ids.
  const u32 cbFile = 12 + P + H + 4 + 4 * 32;
  EXPECT_EQ(reader.Ids("fileinfo_db"), (Ids{1, 2, 3, 5, 5}));
  // Builds the expected bytes of a file record. In cbFile, 12 stands for the flags, the comment id
  // and the count, and 4 * 32 for the room of 32 ids; unused room must be zero.
  auto file = [&](u32 flags, const std::string& path, const std::string& hash, u32 comment,
                  const std::string& user, Ids atts) {
    std::string bytes = U32(flags) + Padded(path, P) + Padded(hash, H) + U32(comment) +
                        Padded(user, 4) + U32(u32(atts.size()));
    for (u32 id : atts) bytes += U32(id);
    return Padded(bytes, cbFile);
  };
  EXPECT_EQ(reader.Record("fileinfo_db", 1, cbFile),
            file(FIF_PATH | FIF_HASH, "C:\\img\\a.jpg", hash1, 1, "ABCD", {1, 3}));
  EXPECT_EQ(reader.Record("fileinfo_db", 2, cbFile),
            file(FIF_PATH | FIF_HASH, "C:\\img\\b.jpg", hash1, 2, "", {1, 3}));
  EXPECT_EQ(reader.Record("fileinfo_db", 3, cbFile),
            file(FIF_PATH | FIF_HASH | FIF_IMPORTED, imported, hash2, 0, "", {2}));
  // Without path and hash no flag is set and both fields are zero. The comment id is 3 because
  // files 1 and 2 took the first two.
  EXPECT_EQ(reader.Record("fileinfo_db", 5, cbFile), file(0, "", "", 3, "", {3, 9}));

  EXPECT_EQ(reader.Ids("commentinfo_db"), (Ids{1, 2, 3, 3}));
  EXPECT_EQ(reader.Record("commentinfo_db", 1, 512), Padded("sunset", 512));
  EXPECT_EQ(reader.Record("commentinfo_db", 3, 512), Padded("x", 512));

  // Attributes: kind, name, count, target. "blue" got the alias's two files; the alias keeps
  // counting the three records that hold its id.
  const u32 cbAtt = 80 + N;
  // The four fields take 12 + N bytes of the 80 + N; the other 68 must be zero.
  auto att = [&](u32 kind, const std::string& name, u32 count, u32 target) {
    return Padded(U32(kind) + Padded(name, N) + U32(count) + U32(target), cbAtt);
  };
  EXPECT_EQ(reader.Ids("attinfo_db"), (Ids{1, 2, 3, 3}));  // freeing the highest id lowers it
  EXPECT_EQ(reader.Record("attinfo_db", 1, cbAtt), att(ATK_NORMAL, "red", 2, 0));
  EXPECT_EQ(reader.Record("attinfo_db", 2, cbAtt), att(ATK_NORMAL, "blue", 3, 0));
  EXPECT_EQ(reader.Record("attinfo_db", 3, cbAtt), att(ATK_MERGED, "old", 3, 2));

  // The listing shows every file byte for byte and leaves out what the transaction owns.
  std::map<std::string, std::string> files = test::ListDatabaseFiles(db);
  EXPECT_EQ(files.at("syncfile\\" + std::string(32, '1')), U32(1) + U32(2));
  EXPECT_EQ(files.at("ugbinfo"), ReadWholeFile(db + "\\ugbinfo"));
  EXPECT_EQ(files.at("fidlists\\2\\leaf"), ReadWholeFile(db + "\\fidlists\\2\\leaf"));
  // Folder names end in a backslash in the listing. The transaction folder itself is listed, but
  // its dustbox is not.
  EXPECT_EQ(files.count("transaction\\"), 1u);
  EXPECT_EQ(files.count("transaction\\dustbox\\"), 0u);
}

// Switched-off hashes and comments leave their stores out, an unused alias is freed at once,
// and what does not fit is refused.
TEST(DatabaseBuilderTest, LeavesOutSwitchedOffStoresAndRefusesWhatDoesNotFit) {
  CTempFolder temp;
  const std::string db = temp / "db";
  CDatabaseSettings settings;
  settings.cbHash = 0;
  settings.cbComment = 0;
  // Room for 7 characters and the terminator: "C:\a.jp" just fits, and "C:\ab.jp" with 8
  // characters is refused below.
  settings.cbPath = 8;
  settings.nMaxAtts = 1;
  CDatabaseBuilder builder(db, settings);
  for (const char* store : {"hash_db", "import_db", "comment_db", "commentinfo_db"})
    EXPECT_FALSE(Exists(db + "\\" + store)) << store;

  EXPECT_EQ(builder.AddAttribute("a"), 1u);
  EXPECT_EQ(builder.AddAttribute("b"), 2u);
  EXPECT_THROW(builder.AddAttribute("a"), CException);
  builder.MergeAttribute(2, 1);
  EXPECT_FALSE(Exists(db + "\\fidlists\\2"));
  EXPECT_EQ(builder.AddAttribute("c"), 2u);  // the freed id comes back with a new tree
  EXPECT_TRUE(Exists(db + "\\fidlists\\2\\bptinfo"));

  CFileSpec file;
  file.strPath = "C:\\a.jp";
  EXPECT_EQ(builder.AddFile(file), 1u);
  EXPECT_THROW(builder.AddFile(file), CException);  // the path is taken
  // Each refused file differs from a valid one in a single point and has an unused path, so a
  // throw can come only from that point. The lambdas capture nothing, which lets them convert to
  // the function pointer.
  auto spec = [](const char* path, void (*change)(CFileSpec&)) {
    CFileSpec spec;
    spec.strPath = path;
    change(spec);
    return spec;
  };
  struct {
    const char* name;
    CFileSpec spec;
  } refused[] = {
      {"path too long", spec("C:\\ab.jp", [](CFileSpec&) {})},
      {"hash off", spec("C:\\b", [](CFileSpec& s) { s.strHash = "h"; })},
      {"comment off", spec("C:\\c", [](CFileSpec& s) { s.strComment = "text"; })},
      {"import off", spec("C:\\d", [](CFileSpec& s) { s.bImported = true; })},
      {"too many ids", spec("C:\\e", [](CFileSpec& s) { s.vecAtts = {1, 2}; })},
  };
  // In "too many ids" both attributes exist, since "c" has taken id 2, so only nMaxAtts = 1 stands
  // against the file.
  for (auto& c : refused) EXPECT_THROW(builder.AddFile(c.spec), CException) << c.name;
  builder.Close();
}

}  // namespace
}  // namespace ugbm
