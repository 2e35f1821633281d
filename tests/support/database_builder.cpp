/*
 * Builds a database folder on disk and keeps its stores open while tests add files and attributes
 * to it. The constructor first writes every store empty and then opens it, so the key orders and
 * sizes given to both steps have to match. A new record gets its id from a record file, and that
 * id then becomes the value or key in the trees that lead to it. Attributes must be added before
 * the files that name them, or those files are neither entered in the attribute's tree nor
 * counted. Close ends the building; ListDatabaseFiles reads a folder back without using a builder.
 */
#include "tests/support/database_builder.h"

#include <string.h>

#include <memory>

#include "platform/win32/win32.h"
#include "tests/support/b_tree_fixture.h"
#include "tests/support/record_file_fixture.h"
#include "tests/support/test_support.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/ugb.h"
#include "ugbm/exception.h"
#include "ugbm/object.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/hash.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/record_file.h"

namespace ugbm {
namespace test {
namespace {

// The record layouts are tabled in ugbm/database/file_info.h and att_info.h, "ugbinfo" in
// ugbm/database/ugb_impl.h.

std::string U32Bytes(u32 value) {
  u8 bytes[4];
  StoreU32(bytes, value);
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

struct CContextDeleter {
  void operator()(CFileSystem::IContext* context) const { DestroyObject(context); }
};

// A record locked for writing, released when the object goes.
class CLockedRecord {
public:
  // If Lock throws, the object was not constructed and no Unlock follows. Keep the scope of such
  // an object short: the same record may be needed again by the next step.
  CLockedRecord(CRecordFile& file, u32 id)
      : m_file(file), m_pbRecord(static_cast<u8*>(file.Lock(id, 1))) {}
  ~CLockedRecord() { m_file.Unlock(m_pbRecord); }
  CLockedRecord(const CLockedRecord&) = delete;
  CLockedRecord& operator=(const CLockedRecord&) = delete;
  u8* operator+(u32 offset) const { return m_pbRecord + offset; }

private:
  CRecordFile& m_file;
  u8* m_pbRecord;
};

// Writes a whole file through the context: created when missing, cut after the bytes.
void WriteBytes(CFileSystem::IContext* context, const CPath& path, const std::string& bytes) {
  int created = context->CreateEmptyFile(path.GetText());
  Check(created == 0 || created == 5);
  CFileSystem::IFile* file = context->OpenFile(path.GetText(), 1);
  bool ok = false;
  try {
    // Truncate cuts at the position the write reached, so a shorter text leaves no tail of the old
    // one. A short write is only noted here and reported after the file is closed.
    ok = file->Write(bytes.data(), u32(bytes.size())) == bytes.size();
    if (ok) file->Truncate();
  } catch (...) {
    context->CloseFile(file);
    throw;
  }
  context->CloseFile(file);
  Check(ok);
}

void MakeFolder(CFileSystem::IContext* context, const CPath& path) {
  Check(context->MakeFolder(path.GetText()) == 0);
}

// An empty tree folder of the shape, written through the context.
void MakeTree(CFileSystem::IContext* context, const CPath& folder, const CBPTreeShape& shape) {
  MakeFolder(context, folder);
  WriteBytes(context, folder / "bptinfo", BPTInfoBytes(shape));
  WriteBytes(context, folder / "index", RecordFileBytes(IndexRecordSize(shape), "", {}));
  WriteBytes(context, folder / "leaf", RecordFileBytes(LeafRecordSize(shape), "", {}));
}

// The three files go first because the folder has to be empty to be removed. Results are not
// checked, so a file that is already gone does not stop the rest.
void RemoveTreeFolder(CFileSystem::IContext* context, const CPath& folder) {
  for (const char* name : {"bptinfo", "index", "leaf"}) context->RemoveFile((folder / name).GetText());
  context->RemoveFolder(folder.GetText());
}

bool Exists(const CPath& path) { return GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES; }

// Keys are built from prefix, disk paths from folder. A tree of attribute 1 gives "fidlists\",
// "fidlists\1\" and "fidlists\1\bptinfo", among others.
void ListInto(const std::string& folder, const std::string& prefix, bool top,
              std::map<std::string, std::string>& entries) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &data);
  Check(find != INVALID_HANDLE_VALUE);
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = folder + "\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entries[prefix + name + "\\"] = std::string();
      // The two names are special only directly under the database folder; a folder of the same
      // name further down is walked like any other.
      if (!(top && (name == "dustbox" || name == "transaction")))
        ListInto(path, prefix + name + "\\", false, entries);
    } else {
      entries[prefix + name] = ReadWholeFile(path);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

}  // namespace

// abLibId is the one setting without an initializer in the struct, so it is filled here.
CDatabaseSettings::CDatabaseSettings() { memcpy(abLibId, GUID_LIBID.abBytes, sizeof abLibId); }

// The open stores of the database being built, all on one writable plain context.
class CDatabaseBuilder::CImpl {
public:
  CImpl(const std::string& folder, const CDatabaseSettings& settings);
  // An exception must not leave a destructor, so failures of Close end here. Call Close directly
  // to learn of them.
  ~CImpl() {
    try {
      Close();
    } catch (...) {
    }
  }

  void Close();
  u32 AddAttribute(const std::string& name);
  u32 AddFile(const CFileSpec& file);
  void MergeAttribute(u32 merged, u32 target);
  void SetAttRefCount(u32 id, u32 count);
  std::string AddImportedCopy(const std::string& source, const std::string& bytes);

  CPath FileListPath(u32 id) const { return m_pathRoot / "fidlists" / std::to_string(id).c_str(); }
  CBPTreeShape Shape(u32 cbKey, u32 cbValue, const CGuid& order) const {
    return CBPTreeShape{m_settings.nIndexOrder, m_settings.nLeafOrder, cbKey, cbValue, 0, order};
  }
  // Enters a file id into an attribute's tree.
  void EnterFile(u32 attId, u32 fileId);

  // Field offsets of the two record layouts.
  u32 OffPath() const { return 4; }
  // With the default settings the hash starts at 4 + 261 = 265, the comment id at 281, the
  // attribute count at 285 and the ids at 289; 32 ids end at 417, the derived record size. The u32
  // fields are therefore unaligned, which is why they go through StoreU32 and LoadU32.
  u32 OffHash() const { return 4 + m_settings.cbPath; }
  u32 OffCommentId() const { return 4 + m_settings.cbPath + m_settings.cbHash; }
  u32 OffFileUserData() const { return OffCommentId() + 4; }
  u32 OffAttCount() const { return OffFileUserData() + m_settings.cbFileUserData; }
  u32 OffAttIds() const { return OffAttCount() + 4; }
  u32 OffName() const { return 4; }
  // With the default name size of 256 the count is at 260 and the target at 264.
  u32 OffRefCount() const { return 4 + m_settings.cbAttName; }
  u32 OffTarget() const { return 8 + m_settings.cbAttName; }

  CDatabaseSettings m_settings;
  CPath m_pathRoot;
  bool m_bHashes;
  bool m_bComments;
  u32 m_cbFileRecord;
  u32 m_cbAttRecord;
  u32 m_cbCommentRecord;
  // Declared before the stores, so it outlives them.
  std::unique_ptr<CFileSystem::IContext, CContextDeleter> m_pContext;
  CBPTree m_btPath;
  CBPTree m_btHash;
  CBPTree m_btImport;
  CRecordFile m_rfFileInfo;
  CBPTree m_btComment;
  CRecordFile m_rfCommentInfo;
  CBPTree m_btAttName;
  CRecordFile m_rfAttInfo;
  bool m_bOpen;
};

// A record size of 0 is replaced by the derived one, 417 bytes for files and 336 for attributes by
// default. A size given by the caller is taken as it is, even when too small, and the adding
// methods check it against the fields they write.
CDatabaseBuilder::CImpl::CImpl(const std::string& folder, const CDatabaseSettings& settings)
    : m_settings(settings),
      m_pathRoot(folder.c_str()),
      m_bHashes(settings.cbHash != 0),
      m_bComments(settings.cbComment != 0),
      m_cbFileRecord(settings.cbFileRecord ? settings.cbFileRecord
                                           : 12 + settings.cbPath + settings.cbHash +
                                                 settings.cbFileUserData + 4 * settings.nMaxAtts),
      m_cbAttRecord(settings.cbAttRecord ? settings.cbAttRecord
                                         : 80 + settings.cbAttName + settings.cbAttUserData),
      m_cbCommentRecord(settings.cbCommentRecord ? settings.cbCommentRecord : settings.cbComment),
      m_pContext(CFileSystem::CreateFSContext(1)),
      m_bOpen(false) {
  Check(!m_pathRoot.IsEmpty());
  CFileSystem::IContext* context = m_pContext.get();
  const CDatabaseSettings& s = m_settings;
  MakeFolder(context, m_pathRoot);

  WriteBytes(context, m_pathRoot / "libid",
             std::string(reinterpret_cast<const char*>(s.abLibId), sizeof s.abLibId));
  std::string info;
  // Eight words and the 16 bytes of the path order make 48 bytes. Record sizes and tree orders are
  // not among them.
  for (u32 word : {s.dwVersion, s.cbPath, s.nMaxAtts, s.cbComment, s.cbAttUserData,
                   s.cbFileUserData, s.cbHash, s.cbAttName})
    info += U32Bytes(word);
  info.append(reinterpret_cast<const char*>(s.guidPathOrder.abBytes), 16);
  WriteBytes(context, m_pathRoot / "ugbinfo", info);

  // "transaction" stands before the folder inside it, since a parent has to exist first.
  for (const char* name : {"fidlists", "syncfile", "importfiles", "dustbox", "transaction",
                           "transaction\\dustbox"})
    MakeFolder(context, m_pathRoot / name);

  MakeTree(context, m_pathRoot / "path_db", Shape(s.cbPath, 4, s.guidPathOrder));
  // With a hash size of 0 neither "hash_db" nor "import_db" exists, so such a database cannot take
  // imported files either.
  if (m_bHashes) {
    MakeTree(context, m_pathRoot / "hash_db", Shape(s.cbHash, 4, GUID_KEYORDER_BYTES));
    MakeTree(context, m_pathRoot / "import_db", Shape(s.cbPath, 4, GUID_KEYORDER_NOCASE));
  }
  WriteBytes(context, m_pathRoot / "fileinfo_db", RecordFileBytes(m_cbFileRecord, "", {}));
  if (m_bComments) {
    MakeTree(context, m_pathRoot / "comment_db", Shape(4, 0, GUID_KEYORDER_BYTES));
    WriteBytes(context, m_pathRoot / "commentinfo_db", RecordFileBytes(m_cbCommentRecord, "", {}));
  }
  MakeTree(context, m_pathRoot / "attname_db", Shape(s.cbAttName, 4, GUID_KEYORDER_STRING));
  WriteBytes(context, m_pathRoot / "attinfo_db", RecordFileBytes(m_cbAttRecord, "", {}));

  m_bOpen = true;
  // Each tree is opened with the key order its shape wrote into "bptinfo" above; change the two
  // together.
  m_btPath.Open(context, (m_pathRoot / "path_db").GetText(), 1, &s.guidPathOrder, nullptr);
  if (m_bHashes) {
    m_btHash.Open(context, (m_pathRoot / "hash_db").GetText(), 1, &GUID_KEYORDER_BYTES, nullptr);
    m_btImport.Open(context, (m_pathRoot / "import_db").GetText(), 1, &GUID_KEYORDER_NOCASE,
                    nullptr);
  }
  m_rfFileInfo.Open(context, (m_pathRoot / "fileinfo_db").GetText(), 1);
  if (m_bComments) {
    m_btComment.Open(context, (m_pathRoot / "comment_db").GetText(), 1, &GUID_KEYORDER_BYTES,
                     nullptr);
    m_rfCommentInfo.Open(context, (m_pathRoot / "commentinfo_db").GetText(), 1);
  }
  m_btAttName.Open(context, (m_pathRoot / "attname_db").GetText(), 1, &GUID_KEYORDER_STRING,
                   nullptr);
  m_rfAttInfo.Open(context, (m_pathRoot / "attinfo_db").GetText(), 1);
}

void CDatabaseBuilder::CImpl::Close() {
  if (!m_bOpen) return;
  // Cleared before the work, so the call from the destructor does nothing after an explicit Close,
  // even one that failed.
  m_bOpen = false;
  // Every store is closed; the first failure is thrown afterwards.
  bool ok = true;
  auto attempt = [&ok](auto&& close) {
    try {
      close();
    } catch (...) {
      ok = false;
    }
  };
  // The hash, import and comment stores get the call even when the settings left them unopened.
  attempt([this] { m_btPath.Close(); });
  attempt([this] { m_btHash.Close(); });
  attempt([this] { m_btImport.Close(); });
  attempt([this] { m_rfFileInfo.Close(); });
  attempt([this] { m_btComment.Close(); });
  attempt([this] { m_rfCommentInfo.Close(); });
  attempt([this] { m_btAttName.Close(); });
  attempt([this] { m_rfAttInfo.Close(); });
  Check(ok);
}

u32 CDatabaseBuilder::CImpl::AddAttribute(const std::string& name) {
  // The terminator is stored too: a field of 256 bytes takes names of up to 255. These checks come
  // before Add, so a refused name leaves no record behind.
  Check(m_bOpen && name.size() + 1 <= m_settings.cbAttName);
  Check(m_cbAttRecord >= OffTarget() + 4);
  Check(m_btAttName.FindString(name.c_str(), nullptr, 0) == 0);
  const u32 id = m_rfAttInfo.Add();
  {
    // Only kind and name are written, so the starting count depends on the record Add hands out.
    // The block releases the lock before the trees are touched.
    CLockedRecord record(m_rfAttInfo, id);
    StoreU32(record + 0, ATK_NORMAL);
    memcpy(record + OffName(), name.c_str(), name.size() + 1);
  }
  u8 value[4];
  StoreU32(value, id);
  Check(m_btAttName.InsertStringValue(name.c_str(), value, 4, nullptr) == 0);
  const CPath tree = FileListPath(id);
  // FreeAttribute leaves the tree folder in place, and MakeTree fails on a folder that already
  // exists.
  if (Exists(tree)) RemoveTreeFolder(m_pContext.get(), tree);
  MakeTree(m_pContext.get(), tree, Shape(4, 0, GUID_KEYORDER_BYTES));
  return id;
}

void CDatabaseBuilder::CImpl::EnterFile(u32 attId, u32 fileId) {
  u8 key[4];
  StoreU32(key, fileId);
  CBPTree tree;
  tree.Open(m_pContext.get(), FileListPath(attId).GetText(), 1, &GUID_KEYORDER_BYTES, nullptr);
  // The result is left unchecked: a file that lists the attribute twice brings the same id again,
  // and the tree keeps one key for it.
  tree.InsertKey(reinterpret_cast<const char*>(key), 4, nullptr);
  tree.Close();
}

u32 CDatabaseBuilder::CImpl::AddFile(const CFileSpec& file) {
  const CDatabaseSettings& s = m_settings;
  Check(m_bOpen);
  // The checks up to the path lookup run before the first change, so a file refused by them leaves
  // the stores as they were.
  Check(!file.bHasPath || file.strPath.size() + 1 <= s.cbPath);
  Check(!file.bImported || m_bHashes);
  Check(file.strHash.empty() || (m_bHashes && file.strHash.size() == s.cbHash));
  Check(file.strComment.empty() || (m_bComments && file.strComment.size() + 1 <= m_cbCommentRecord));
  Check(file.strUserData.empty() || file.strUserData.size() == s.cbFileUserData);
  Check(file.vecAtts.size() <= s.nMaxAtts);
  Check(m_cbFileRecord >= OffAttIds() + 4 * u32(file.vecAtts.size()));

  // The path must be new only in the tree it goes to; the same text may stand in the other one.
  CBPTree& paths = file.bImported ? m_btImport : m_btPath;
  Check(!file.bHasPath || paths.FindString(file.strPath.c_str(), nullptr, 0) == 0);

  const u32 id = m_rfFileInfo.Add();
  u8 idBytes[4];
  StoreU32(idBytes, id);
  // The same four bytes serve as the value in the path and hash trees and as the key in
  // "comment_db".
  const char* key = reinterpret_cast<const char*>(idBytes);
  u32 flags = 0;
  u32 commentId = 0;

  if (file.bHasPath) {
    flags |= FIF_PATH;
    Check(paths.InsertStringValue(file.strPath.c_str(), idBytes, 4, nullptr) == 0);
  }
  if (file.bImported) flags |= FIF_IMPORTED;

  if (!file.strHash.empty()) {
    flags |= FIF_HASH;
    // The first file with a hash becomes its entry in "hash_db". Later ones leave that entry alone
    // and go to the list file named after the hash in hex.
    if (m_btHash.Find(file.strHash.data(), s.cbHash, nullptr, 0) == 0) {
      Check(m_btHash.Insert(file.strHash.data(), s.cbHash, key, 4, nullptr) == 0);
    } else {
      // Two digits a byte and a terminator: 33 characters for a 16-byte hash.
      std::string hex(2 * s.cbHash + 1, '\0');
      Check(CHash::ToHex(file.strHash.data(), s.cbHash, &hex[0], u32(hex.size()), 0) == 0);
      const CPath list = m_pathRoot / "syncfile" / hex.c_str();
      std::string bytes = Exists(list) ? ReadWholeFile(list.GetText()) : U32Bytes(0);
      Check(bytes.size() >= 4);
      // The list is a count followed by ids. With the master as file 1, adding file 2 writes 1, 2,
      // and adding file 3 then writes 2, 2, 3. The master is not in it. The size check above keeps
      // the count readable and substr within range.
      bytes = U32Bytes(LoadU32(bytes.data()) + 1) + bytes.substr(4) + U32Bytes(id);
      WriteBytes(m_pContext.get(), list, bytes);
    }
  }

  if (!file.strComment.empty()) {
    commentId = m_rfCommentInfo.Add();
    {
      CLockedRecord comment(m_rfCommentInfo, commentId);
      memcpy(comment + 0, file.strComment.c_str(), file.strComment.size() + 1);
    }
    // Without a path the comment is still stored and reached through the id in the file record,
    // but it gets no key.
    if (file.bHasPath) Check(m_btComment.InsertKey(key, 4, nullptr) == 0);
  }

  {
    CLockedRecord record(m_rfFileInfo, id);
    // Written last of the file's own data, once flags and comment id are known. Fields the file
    // does not have are skipped rather than cleared.
    StoreU32(record + 0, flags);
    if (file.bHasPath) memcpy(record + OffPath(), file.strPath.c_str(), file.strPath.size() + 1);
    if (!file.strHash.empty()) memcpy(record + OffHash(), file.strHash.data(), s.cbHash);
    StoreU32(record + OffCommentId(), commentId);
    if (!file.strUserData.empty())
      memcpy(record + OffFileUserData(), file.strUserData.data(), s.cbFileUserData);
    StoreU32(record + OffAttCount(), u32(file.vecAtts.size()));
    for (size_t i = 0; i < file.vecAtts.size(); ++i)
      StoreU32(record + (OffAttIds() + 4 * u32(i)), file.vecAtts[i]);
  }

  // A list of {3, 3} with attribute 3 normal raises its count by 2 but leaves one key in its tree.
  // The lock ends with each pass, so the second 3 can lock the record again.
  for (u32 attId : file.vecAtts) {
    if (!m_rfAttInfo.Exists(attId)) continue;
    CLockedRecord att(m_rfAttInfo, attId);
    const u32 kind = LoadU32(att + 0);
    if (kind == ATK_NORMAL) EnterFile(attId, id);
    if (kind == ATK_NORMAL || kind == ATK_MERGED)
      StoreU32(att + OffRefCount(), LoadU32(att + OffRefCount()) + 1);
  }
  return id;
}

void CDatabaseBuilder::CImpl::MergeAttribute(u32 merged, u32 target) {
  Check(m_cbAttRecord >= OffTarget() + 4);
  // merged and target must differ because both records are locked at once further down.
  Check(m_bOpen && merged != target && m_rfAttInfo.Exists(merged) && m_rfAttInfo.Exists(target));
  const CPath mergedTree = FileListPath(merged);
  std::string name;
  u32 count = 0;
  {
    CLockedRecord other(m_rfAttInfo, merged);
    // An attribute that is already an alias is refused. The target's kind is not checked.
    Check(LoadU32(other + 0) == ATK_NORMAL);
    // Copied, since the name is needed after the lock is released and the record may be changed.
    name = reinterpret_cast<const char*>(other + OffName());
    count = LoadU32(other + OffRefCount());
    if (count > 0) {
      StoreU32(other + 0, ATK_MERGED);
      StoreU32(other + OffTarget(), target);
      CLockedRecord self(m_rfAttInfo, target);
      CBPTree into;
      CBPTree from;
      into.Open(m_pContext.get(), FileListPath(target).GetText(), 1, &GUID_KEYORDER_BYTES, nullptr);
      from.Open(m_pContext.get(), mergedTree.GetText(), 0, &GUID_KEYORDER_BYTES, nullptr);
      // A count above 0 does not prove that the tree has keys, as SetAttRefCount can set any
      // count; First is called only when there is an entry.
      if (from.GetCount() > 0) {
        CBPTree::CURSOR cursor;
        from.First(&cursor);
        do {
          char key[4];
          from.GetKey(&cursor, key, 4);
          // Only a file new to the target raises its count. If merged holds files 1 and 2 and
          // target holds 2, target gains 1 while merged keeps its count of 2.
          if (into.InsertKey(key, 4, nullptr) == 0)
            StoreU32(self + OffRefCount(), LoadU32(self + OffRefCount()) + 1);
        } while (from.MoveNext(&cursor, 1, 1) != 4);
      }
      // Both trees are closed before the folder of the merged one is removed below.
      from.Close();
      into.Close();
    }
  }
  RemoveTreeFolder(m_pContext.get(), mergedTree);
  m_btAttName.EraseString(name.c_str(), 0);
  // A record with a count stays as the alias, because file records still hold its id. The lock
  // taken above has ended by now.
  if (count == 0) m_rfAttInfo.Remove(merged);
}

// Changes the number alone; the attribute's tree and the file records keep what they hold, so the
// two can be made to disagree.
void CDatabaseBuilder::CImpl::SetAttRefCount(u32 id, u32 count) {
  Check(m_bOpen && m_cbAttRecord >= OffTarget() + 4);
  CLockedRecord att(m_rfAttInfo, id);
  StoreU32(att + OffRefCount(), count);
}

std::string CDatabaseBuilder::CImpl::AddImportedCopy(const std::string& source,
                                                     const std::string& bytes) {
  const CPath src(source.c_str());
  Check(!src.IsEmpty());
  const std::string folder = src.GetFolderPart().c_str();
  // 32 hex digits and a terminator.
  char digest[33];
  Check(CHash::HashStringToHex(folder.c_str(), CHash::MD5, digest, sizeof digest, 0) == 0);
  const CPath dir = m_pathRoot / "importfiles" / digest;
  // Sources from the same folder share one directory, so "orgdirpath" is written only with the
  // first of them. For a folder text of 5 characters it has 4 + 5 = 9 bytes, without a terminator.
  if (!Exists(dir)) {
    MakeFolder(m_pContext.get(), dir);
    WriteBytes(m_pContext.get(), dir / "orgdirpath", U32Bytes(u32(folder.size())) + folder);
  }
  const CPath copy = dir / src.GetNamePart().c_str();
  Check(!Exists(copy));
  WriteBytes(m_pContext.get(), copy, bytes);
  // No store knows of the copy yet; it becomes part of the database when the answer is passed to
  // AddFile.
  return m_pathRoot.GetRelativePath(copy).c_str();
}

CDatabaseBuilder::CDatabaseBuilder(const std::string& folder, const CDatabaseSettings& settings)
    : m_strFolder(folder), m_settings(settings), m_pImpl(new CImpl(folder, settings)) {}

// Deleting the implementation closes stores that are still open.
CDatabaseBuilder::~CDatabaseBuilder() { delete m_pImpl; }

u32 CDatabaseBuilder::AddAttribute(const std::string& name) { return m_pImpl->AddAttribute(name); }

u32 CDatabaseBuilder::AddFile(const CFileSpec& file) { return m_pImpl->AddFile(file); }

void CDatabaseBuilder::MergeAttribute(u32 merged, u32 target) {
  m_pImpl->MergeAttribute(merged, target);
}

// Keys in the path, hash and attribute trees go on naming the freed id, and Add may hand it out
// again.
void CDatabaseBuilder::FreeFile(u32 id) { m_pImpl->m_rfFileInfo.Remove(id); }

void CDatabaseBuilder::FreeAttribute(u32 id) { m_pImpl->m_rfAttInfo.Remove(id); }

void CDatabaseBuilder::SetAttRefCount(u32 id, u32 count) { m_pImpl->SetAttRefCount(id, count); }

std::string CDatabaseBuilder::AddImportedCopy(const std::string& source, const std::string& bytes) {
  return m_pImpl->AddImportedCopy(source, bytes);
}

void CDatabaseBuilder::Close() { m_pImpl->Close(); }

// The map sorts by relative path, so the order in which the disk reports entries does not affect a
// comparison.
std::map<std::string, std::string> ListDatabaseFiles(const std::string& folder) {
  std::map<std::string, std::string> entries;
  ListInto(folder, "", true, entries);
  return entries;
}

}  // namespace test
}  // namespace ugbm
