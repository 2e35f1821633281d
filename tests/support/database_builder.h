// Databases for tests: the system creates no database, store or record, so tests build them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ugbm/storage/guid.h"
#include "ugbm/storage/key_order.h"
#include "ugbm/types.h"

namespace ugbm {
namespace test {

// The settings of a database to build. The defaults are those of the databases the export tool
// accepts: 16-byte hashes, paths of 261 bytes, comments of 512, names of 256.
struct CDatabaseSettings {
  u8 abLibId[16];          // the first bytes of "libid"; GUID_LIBID by default
  u32 dwVersion = 0x00020000;
  u32 cbPath = 261;
  u32 nMaxAtts = 32;
  u32 cbComment = 512;
  u32 cbAttUserData = 0;
  u32 cbFileUserData = 0;
  u32 cbHash = 16;
  u32 cbAttName = 256;
  CGuid guidPathOrder = GUID_KEYORDER_NOCASE;
  // Record sizes of the three record files; 0 takes the size the settings need
  // (12 + P + H + FU + 4A, 80 + N + AU, C).
  u32 cbFileRecord = 0;
  u32 cbAttRecord = 0;
  u32 cbCommentRecord = 0;
  // Orders (entries per node) of every tree the builder writes.
  u32 nIndexOrder = 16;
  u32 nLeafOrder = 16;
  CDatabaseSettings();
};

// One file record to add.
struct CFileSpec {
  std::string strPath;          // absolute path ("path_db"), or relative when bImported
  bool bImported = false;       // keyed in "import_db"; the path is relative to the database
  bool bHasPath = true;         // false: no path, no key
  std::string strHash;          // H bytes, or empty for no hash
  std::string strComment;       // empty for none
  std::string strUserData;      // FU bytes, or empty for zeros
  std::vector<u32> vecAtts;     // attribute ids as stored (may name merged or freed ids)
};

// Writes a complete database folder through the engine's plain context and keeps every store
// consistent as records are added: "libid" (the 16 bytes of abLibId), "ugbinfo" (48 bytes), the
// eight stores (those of hashes and comments only when their sizes are not 0), "fidlists",
// "syncfile", "importfiles", "dustbox", "transaction" with its "dustbox"; no "temp". The stores
// stay open until Close (or the destructor). Trees get the shapes the database opens them with
// (no duplicates): "path_db" and "import_db" keys of at most P bytes, "hash_db" H-byte keys,
// "attname_db" keys of at most N bytes, all with u32 values; "comment_db" and the file-list trees
// u32 keys without value.
//
// Records are stored exactly as given, so a test can build consistent databases as well as
// damaged ones. A consistent same-hash group needs its members to be given the master's comment
// and attribute list; the builder does not copy them. Failures (a full field, a taken path or
// name, a setting that switches a store off) throw CException.
class CDatabaseBuilder {
public:
  // Creates folder (its parent must exist) and everything in it. Throws on failure.
  CDatabaseBuilder(const std::string& folder, const CDatabaseSettings& settings = {});
  // Close, with failures swallowed.
  ~CDatabaseBuilder();
  CDatabaseBuilder(const CDatabaseBuilder&) = delete;
  CDatabaseBuilder& operator=(const CDatabaseBuilder&) = delete;

  // An attribute: its record (kind normal, count 0), its "attname_db" key and its empty
  // "fidlists" tree (written anew when a freed id is handed out again). Answers its id.
  u32 AddAttribute(const std::string& name);
  // A file record with its path key (FIF_PATH; "import_db" and FIF_IMPORTED when bImported),
  // hash key (FIF_HASH; master of its hash when the hash is new, else a member: appended to the
  // hash's list file under "syncfile"), comment record (text + NUL; its id in dwCommentId) and
  // "comment_db" key (when it has a path), user data and attribute list, all as given. For every
  // stored id, once per occurrence: an attribute of kind normal gets the file id in its tree and
  // its count raised; a merged one only its count raised, since an alias counts the file records
  // that still hold its id; an id not in use is stored and nothing else. Answers the file id.
  u32 AddFile(const CFileSpec& file);
  // Makes attribute `merged` an alias of `target` as a merge leaves it: with a count of 0 its
  // record is freed; otherwise kind merged, target set, its files entered into the target's tree
  // (raising the target's count for each new one) and its count kept. In both cases its name
  // leaves "attname_db" and its tree is removed.
  void MergeAttribute(u32 merged, u32 target);
  // Frees a file or attribute record (the id goes to the free list), leaving other stores alone.
  void FreeFile(u32 id);
  void FreeAttribute(u32 id);
  // Direct writes for fixtures of damaged or unusual databases.
  void SetAttRefCount(u32 id, u32 count);

  // An imported copy: writes bytes to "importfiles" \ D \ the name part of source, D being the
  // upper-case MD5 of source's folder part (with its trailing backslash); a new D gets its
  // "orgdirpath" (u32 length, then the folder text). Answers the path relative to the database
  // folder, for CFileSpec::strPath with bImported. Throws when the name is taken in D.
  std::string AddImportedCopy(const std::string& source, const std::string& bytes);

  // Writes the stores' headers and closes them. Afterwards only the folder remains.
  void Close();

  const std::string& Folder() const { return m_strFolder; }
  const CDatabaseSettings& Settings() const { return m_settings; }

  class CImpl;

private:
  std::string m_strFolder;
  CDatabaseSettings m_settings;
  CImpl* m_pImpl;
};

// Every entry of a database folder, by its path relative to the folder (backslashes): files map
// to their bytes, folders (key with a trailing backslash) to "". The contents of "dustbox" and
// "transaction" are left out (the two folders themselves are listed), so two listings compare a
// database byte for byte, for instance before and after a transaction that was rolled back.
std::map<std::string, std::string> ListDatabaseFiles(const std::string& folder);

}  // namespace test
}  // namespace ugbm
