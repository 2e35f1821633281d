/*
 * Copies the file and attribute records of a database into two maps, then compares the trees, list
 * files, counts and comment records with what those maps imply, adding a line of text for each
 * mismatch. CheckDatabase demands a running transaction and hands the work to a CChecker that
 * lives for one call. Locks are looked at first, because reading the records takes locks itself.
 * The records come next, since the later checks draw on the maps they fill. Within that step
 * attributes are read before files, as resolving a file's stored ids looks them up.
 */
#include "tests/support/database_checker.h"

#include <string.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/att_info.h"
#include "ugbm/exception.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace test {
namespace {

// The text ends at the first zero byte, or fills the whole field without a terminator: in a field
// of 16 bytes, "note" and zeros give 4 characters, while 16 nonzero bytes give all 16.
std::string FieldText(const u8* field, u32 size) {
  const void* pvEnd = memchr(field, '\0', size);
  return std::string(reinterpret_cast<const char*>(field),
                     pvEnd ? static_cast<const u8*>(pvEnd) - field : size);
}

// A copy of a file record, so that the checks need no lock on it. vecStored keeps the ids as
// written, aliases and repeats included, for counting the holders of an alias; setResolved holds
// the ordinary attributes they lead to, for comparing trees and groups.
struct CFile {
  u32 dwFlags = 0;
  std::string strPath;
  std::string strHash;
  u32 dwCommentId = 0;
  std::string strComment;
  std::vector<u32> vecStored;
  std::set<u32> setResolved;
};

// dwRefCount means different things by kind: for a merged attribute it is compared with the stored
// ids, for an ordinary one with the files listed. dwTarget is followed only when the kind is
// merged.
struct CAtt {
  u32 dwKind = 0;
  u32 dwRefCount = 0;
  u32 dwTarget = 0;
};

// Every entry of an open tree as (key, value) byte strings.
std::vector<std::pair<std::string, std::string>> Entries(CBPTree& tree, u32 cbKey, u32 cbValue) {
  std::vector<std::pair<std::string, std::string>> entries;
  // The loop below reads an entry before it tests for another, so an empty tree has to leave here.
  if (tree.GetCount() == 0) return entries;
  CBPTree::CURSOR cursor = {0, 0};
  tree.First(&cursor);
  // The extra byte keeps the buffers from being empty when a size is 0, as the value size of the
  // file-list trees is.
  std::vector<char> key(cbKey + 1), value(cbValue + 1);
  do {
    // Bytes that a read leaves unwritten are then zero, not the tail of the entry before.
    std::fill(key.begin(), key.end(), '\0');
    std::fill(value.begin(), value.end(), '\0');
    tree.GetKey(&cursor, key.data(), cbKey);
    if (cbValue != 0) tree.GetValue(&cursor, value.data(), cbValue);
    // The full width is kept, zero bytes included, because a binary hash may contain them. Callers
    // with text keys cut at the first zero themselves.
    entries.emplace_back(std::string(key.data(), cbKey), std::string(value.data(), cbValue));
  } while (tree.MoveNext(&cursor, 1, 1) == 0);
  return entries;
}

class CChecker {
public:
  explicit CChecker(CUGB::CImpl& db) : m_db(db) {}

  std::string Run(const CCheckExpectations& expectations) {
    CheckLocks();
    ReadRecords();
    CheckGroups();
    CheckAttributes(expectations);
    CheckComments();
    CheckPaths();
    return m_out.str();
  }

private:
  template <class T>
  void Fail(const T& text) {
    m_out << text << "\n";
  }

  void CheckLocks() {
    for (u32 id = 1; id <= m_db.m_rfFileInfo.GetMaxId(); ++id)
      if (m_db.m_rfFileInfo.IsLocked(id)) Fail("file record locked: " + std::to_string(id));
    for (u32 id = 1; id <= m_db.m_rfAttInfo.GetMaxId(); ++id)
      if (m_db.m_rfAttInfo.IsLocked(id)) Fail("attribute record locked: " + std::to_string(id));
    // A comment size of 0 means there is no comment store to ask; ReadRecords and CheckComments
    // keep to the same rule.
    if (m_db.m_cbComment != 0)
      for (u32 id = 1; id <= m_db.m_rfCommentInfo.GetMaxId(); ++id)
        if (m_db.m_rfCommentInfo.IsLocked(id))
          Fail("comment record locked: " + std::to_string(id));
  }

  void ReadRecords() {
    const u32 P = m_db.m_cbPath, H = m_db.m_cbHash, FU = m_db.m_cbFileUserData;
    for (u32 id = 1; id <= m_db.m_rfAttInfo.GetMaxId(); ++id) {
      if (!m_db.m_rfAttInfo.Exists(id)) continue;
      CAttInfo view(&m_db, id, false);
      CAtt att;
      att.dwKind = LoadU32(view.Kind());
      att.dwRefCount = LoadU32(view.RefCount());
      att.dwTarget = LoadU32(view.Target());
      m_mapAtts[id] = att;
    }
    for (u32 id = 1; id <= m_db.m_rfFileInfo.GetMaxId(); ++id) {
      if (!m_db.m_rfFileInfo.Exists(id)) continue;
      // The record holds the flags at 0, the path at 4, the hash at 4 + P, the comment id at 4 + P
      // + H, FU bytes skipped here, the id count at 8 + P + H + FU and the ids after it. With P =
      // 260, H = 16 and FU = 8 these offsets are 0, 4, 264, 280, 292 and 296.
      const u8* pb = static_cast<const u8*>(m_db.m_rfFileInfo.Lock(id, 0));
      CFile file;
      file.dwFlags = LoadU32(pb);
      file.strPath = FieldText(pb + 4, P);
      file.strHash.assign(reinterpret_cast<const char*>(pb + 4 + P), H);
      file.dwCommentId = LoadU32(pb + 4 + P + H);
      const u32 nAtts = LoadU32(pb + 8 + P + H + FU);
      if (nAtts > m_db.m_nMaxAtts) Fail("file " + std::to_string(id) + " holds too many ids");
      // The limit keeps the reads within the id slots when the count is bad: with room for 8, a
      // count of 9 is reported above and 8 ids are read.
      for (u32 i = 0; i < std::min(nAtts, m_db.m_nMaxAtts); ++i)
        file.vecStored.push_back(LoadU32(pb + 12 + P + H + FU + 4 * i));
      // All that is needed has been copied by now; pb must not be used after this.
      m_db.m_rfFileInfo.Unlock(pb);
      if (file.dwCommentId != 0 && m_db.m_cbComment != 0) {
        if (!m_db.m_rfCommentInfo.Exists(file.dwCommentId)) {
          Fail("file " + std::to_string(id) + " names a missing comment record");
        } else {
          const u8* pbText = static_cast<const u8*>(m_db.m_rfCommentInfo.Lock(file.dwCommentId, 0));
          file.strComment = FieldText(pbText, m_db.m_cbComment);
          m_db.m_rfCommentInfo.Unlock(pbText);
        }
      }
      // Different stored ids can lead to one attribute, and the set joins them: 4 and 6, with 6
      // merged into 4, give {4}. Ids that resolve to none are dropped.
      for (u32 stored : file.vecStored) {
        const u32 resolved = Resolve(stored);
        if (resolved != 0) file.setResolved.insert(resolved);
      }
      m_mapFiles[id] = file;
    }
  }

  // The ordinary attribute a stored id stands for; 0 for none.
  u32 Resolve(u32 id) {
    // Remembers the ids already visited, so that aliases in a ring (6 to 7 to 6) end at the first
    // repeat with 0 instead of looping for ever.
    std::set<u32> passed;
    while (id != 0 && passed.insert(id).second) {
      auto it = m_mapAtts.find(id);
      // An id without a record ends the chain as none, and so does a kind that is neither ordinary
      // nor merged.
      if (it == m_mapAtts.end()) return 0;
      if (it->second.dwKind == ATK_NORMAL) return id;
      if (it->second.dwKind != ATK_MERGED) return 0;
      id = it->second.dwTarget;
    }
    return 0;
  }

  // The list file is named by the hash in hex and holds a count followed by that many ids, 4 bytes
  // each. Both a missing file and a list of none return no ids; exists tells them apart.
  std::vector<u32> ReadList(const std::string& hash, bool& exists) {
    // Two digits a byte and a terminator: a 16-byte hash takes 33 characters.
    std::vector<char> hex(2 * hash.size() + 1);
    CHash::ToHex(hash.data(), static_cast<u32>(hash.size()), hex.data(),
                 static_cast<u32>(hex.size()), 0);
    const CPath path = m_db.m_pathRoot / "syncfile" / hex.data();
    std::vector<u32> ids;
    exists = GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES;
    if (!exists) return ids;
    CFileSystem::IFile* file = m_db.m_pContext->OpenFile(path.GetText(), 0);
    const u64 size = file->GetSize();
    std::vector<u8> bytes(static_cast<size_t>(size));
    if (size != 0) file->Read(bytes.data(), static_cast<u32>(size));
    m_db.m_pContext->CloseFile(file);
    // The size is tested first, so the count is loaded only when its 4 bytes were read. A count of
    // 2 needs 12 bytes. The product is taken in 64 bits, as in 32 a count of 0x40000000 would wrap
    // to 0 and match a file of 4 bytes.
    if (size < 4 || size != 4 + 4 * static_cast<u64>(LoadU32(bytes.data()))) {
      Fail("list file of bad length: " + std::string(hex.data()));
      return ids;
    }
    for (u32 i = 0; i < LoadU32(bytes.data()); ++i) ids.push_back(LoadU32(&bytes[4 + 4 * i]));
    return ids;
  }

  void CheckGroups() {
    if (m_db.m_cbHash == 0) return;
    std::map<std::string, std::set<u32>> groups;
    // Only files flagged as having a hash are grouped; otherwise files without one would form a
    // group by their unused hash bytes.
    for (const auto& file : m_mapFiles)
      if (file.second.dwFlags & FIF_HASH) groups[file.second.strHash].insert(file.first);
    const auto entries = Entries(m_db.m_btHash, m_db.m_cbHash, 4);
    std::map<std::string, u32> masters;
    for (const auto& entry : entries) masters[entry.first] = LoadU32(entry.second.data());
    // Equal numbers do not prove equal keys, so the loop over the groups looks for hashes without
    // a key and the last loop for keys without a hash.
    if (masters.size() != groups.size())
      Fail("hash_db holds " + std::to_string(masters.size()) + " keys for " +
           std::to_string(groups.size()) + " hashes");
    for (const auto& group : groups) {
      auto it = masters.find(group.first);
      if (it == masters.end()) {
        Fail("hash of file " + std::to_string(*group.second.begin()) + " not in hash_db");
        continue;
      }
      const u32 master = it->second;
      // Without a master from the group there is nothing to compare the members with, so the
      // remaining checks of this hash are skipped.
      if (group.second.count(master) == 0) {
        Fail("hash_db names " + std::to_string(master) + ", which does not carry the hash");
        continue;
      }
      bool exists = false;
      std::vector<u32> listed = ReadList(group.first, exists);
      std::set<u32> members(group.second);
      members.erase(master);
      std::set<u32> setListed(listed.begin(), listed.end());
      // Comparing the sizes catches an id listed twice, which the set hides: a list of 2, 2 would
      // otherwise pass for the single member 2.
      if (setListed.size() != listed.size() || setListed != members)
        Fail("list of master " + std::to_string(master) + " differs from its members");
      if (members.empty() && exists && !listed.empty())
        Fail("alone file " + std::to_string(master) + " has a list");
      // The subscript adds no entry here: the master was just found in the group, and the group's
      // ids come from m_mapFiles.
      const CFile& masterFile = m_mapFiles[master];
      for (u32 member : members) {
        const CFile& memberFile = m_mapFiles[member];
        if (memberFile.setResolved != masterFile.setResolved)
          Fail("member " + std::to_string(member) + " attributes differ from master " +
               std::to_string(master));
        if (memberFile.strComment != masterFile.strComment)
          Fail("member " + std::to_string(member) + " comment differs from master " +
               std::to_string(master));
      }
    }
    for (const auto& master : masters)
      if (groups.count(master.first) == 0)
        Fail("hash_db key of master " + std::to_string(master.second) + " carried by no file");
  }

  void CheckAttributes(const CCheckExpectations& expectations) {
    for (const auto& att : m_mapAtts) {
      const u32 id = att.first;
      if (att.second.dwKind == ATK_MERGED) {
        u32 holders = 0;
        // Stored ids are counted, not files, so a file that holds the alias twice adds 2.
        for (const auto& file : m_mapFiles)
          holders += static_cast<u32>(
              std::count(file.second.vecStored.begin(), file.second.vecStored.end(), id));
        if (holders != att.second.dwRefCount)
          Fail("alias " + std::to_string(id) + " counts " + std::to_string(att.second.dwRefCount) +
               ", held " + std::to_string(holders));
        continue;
      }
      if (att.second.dwKind != ATK_NORMAL) continue;
      // An expectation given for this id replaces the computed set as a whole; it is not added to
      // it.
      std::set<u32> expected;
      auto itList = expectations.mapFileLists.find(id);
      if (itList != expectations.mapFileLists.end()) {
        expected = itList->second;
      } else {
        for (const auto& file : m_mapFiles)
          if (file.second.setResolved.count(id)) expected.insert(file.first);
      }
      CBPTree tree;
      tree.Open(m_db.m_pContext, m_db.FileListPath(id).GetText(), 0, &GUID_KEYORDER_BYTES,
                nullptr);
      std::set<u32> listed;
      for (const auto& entry : Entries(tree, 4, 0)) listed.insert(LoadU32(entry.first.data()));
      tree.Close();
      if (listed != expected) {
        std::string text = "tree of attribute " + std::to_string(id) + " lists";
        for (u32 file : listed) text += " " + std::to_string(file);
        text += ", expected";
        for (u32 file : expected) text += " " + std::to_string(file);
        Fail(text);
      }
      // Without an expected count, the size of the set chosen above applies, even when that set
      // was itself given: {1, 3} gives 2.
      auto itCount = expectations.mapRefCounts.find(id);
      const u32 count = itCount != expectations.mapRefCounts.end()
                            ? itCount->second
                            : static_cast<u32>(expected.size());
      if (att.second.dwRefCount != count)
        Fail("attribute " + std::to_string(id) + " counts " +
             std::to_string(att.second.dwRefCount) + ", expected " + std::to_string(count));
    }
  }

  void CheckComments() {
    if (m_db.m_cbComment == 0) return;
    std::set<u32> named;
    for (const auto& file : m_mapFiles) {
      if (file.second.dwCommentId == 0) continue;
      // The insertion fails when an earlier file has already named the record.
      if (!named.insert(file.second.dwCommentId).second)
        Fail("comment record " + std::to_string(file.second.dwCommentId) + " shared");
      // A file without a comment should have the id 0, not a record with empty text. A missing
      // record leaves the text empty too, so such a file is reported here as well as in
      // ReadRecords.
      if (file.second.strComment.empty())
        Fail("file " + std::to_string(file.first) + " keeps an empty comment record");
    }
    for (u32 id = 1; id <= m_db.m_rfCommentInfo.GetMaxId(); ++id)
      if (m_db.m_rfCommentInfo.Exists(id) && named.count(id) == 0)
        Fail("comment record " + std::to_string(id) + " belongs to no file");
  }

  void CheckPaths() {
    std::map<std::string, u32> paths, imports;
    for (const auto& file : m_mapFiles) {
      if ((file.second.dwFlags & FIF_PATH) == 0) continue;
      auto& target = (file.second.dwFlags & FIF_IMPORTED) ? imports : paths;
      target[file.second.strPath] = file.first;
    }
    auto compare = [this](CBPTree& tree, const std::map<std::string, u32>& expected,
                          const char* name) {
      std::map<std::string, u32> actual;
      // The keys come at full width, so c_str() cuts the zero padding to match the paths FieldText
      // produced.
      for (const auto& entry : Entries(tree, m_db.m_cbPath, 4))
        actual[entry.first.c_str()] = LoadU32(entry.second.data());
      if (actual != expected) Fail(std::string(name) + " differs from the records");
    };
    compare(m_db.m_btPath, paths, "path_db");
    if (m_db.m_cbHash != 0) compare(m_db.m_btImport, imports, "import_db");
  }

  CUGB::CImpl& m_db;
  std::ostringstream m_out;
  // Both maps are keyed by record id and filled by ReadRecords; until it has run, the checks would
  // see no files or attributes.
  std::map<u32, CFile> m_mapFiles;
  std::map<u32, CAtt> m_mapAtts;
};

}  // namespace

std::string CheckDatabase(CUGB::CImpl& db, const CCheckExpectations& expectations) {
  Check(db.InTransaction());
  return CChecker(db).Run(expectations);
}

}  // namespace test
}  // namespace ugbm
