// The attribute database: one database folder, its settings, its stores and the views of its
// file and attribute records.
//
// A database folder holds "libid" (it begins with GUID_LIBID), "ugbinfo" (the settings), eight
// stores, the folders "fidlists" (one file-list tree per attribute), "syncfile" (same-hash lists),
// "importfiles" (imported copies), "dustbox", "transaction" and, while a transaction runs, "temp".
// The system opens existing databases only: it creates no database, store, file record or
// attribute record.
#pragma once

#include "ugbm/object.h"
#include "ugbm/storage/guid.h"
#include "ugbm/storage/key_order.h"
#include "ugbm/types.h"

#include <string>

namespace ugbm {

// {58D8E494-0912-4D89-86A8-2D66B26D82BF}, the first 16 bytes of "libid".
constexpr CGuid GUID_LIBID =
    MakeGuid(0x58D8E494, 0x0912, 0x4D89, 0x86, 0xA8, 0x2D, 0x66, 0xB2, 0x6D, 0x82, 0xBF);

// Results of the database object and its views. DBR_JOINED and DBR_PATHLESS are bits that
// CUGB::IFileInfo::SetHash combines into 12.
enum {
  DBR_OK = 0,
  DBR_FAILED = 1,
  DBR_INVALIDARG = 2,
  DBR_PATHEXISTS = 3,
  DBR_JOINED = 4,
  DBR_EXISTS = 5,
  DBR_NOTDATABASE = 6,
  DBR_PATHLESS = 8,
  DBR_IMPORTED = 16,
};

// Flags of a file record.
enum {
  FIF_PATH = 1,
  FIF_HASH = 2,
  FIF_IMPORTED = 4,
};

// Kinds of an attribute record.
enum {
  ATK_NORMAL = 0,
  ATK_MERGED = 2,
};

// Row filters of CUGB::ExportCsv; any other value acts as CSVF_ALL.
enum {
  CSVF_ALL = 0,
  CSVF_ATTS_AND_COMMENT = 1,
  CSVF_ATTS = 2,
  CSVF_COMMENT = 3,
};

// The export's progress callback: called once per file id with the caller's pointer and the
// total; 0 stops the export.
typedef int (*PFNPROGRESS)(int* user, int total);

// The name comparator of CUGB::IFileInfo::SortAtts.
typedef int (*PFNNAMECOMPARE)(const char* name1, const char* name2);

// The database object. Open recognises a database folder and reads its settings; Begin starts a
// read or write transaction over it (across processes: one writer or many readers) and opens the
// stores; views of file and attribute records live between Begin and End; End commits or rolls
// back. Failed file operations and broken invariants throw CException; refusals are DBR_ results.
// Used by one thread.
class CUGB {
public:
  // The view of one file record: its path, hash and same-hash group, comment, user data and
  // ordered attribute list. It keeps its record locked until it is destroyed; a writable view
  // that changed something writes it back first. The slot order is fixed.
  class IFileInfo : public CObject {
  public:
    virtual ~IFileInfo() {}
    virtual u32 IsWritable() = 0;
    virtual u32 GetId() = 0;
    virtual u32 GetSyncCount() = 0;
    virtual u32 GetSyncMember(u32 index) = 0;
    virtual u32 GetMaster() = 0;
    virtual u32 HasPath() = 0;
    virtual u32 GetPath(char* buffer, u32 size) = 0;
    virtual int SetPath(const char* path) = 0;
    virtual u32 HasHash() = 0;
    virtual int GetHash(u8* buffer, u32 size) = 0;
    virtual int SetHash(const u8* hash) = 0;
    virtual u32 IsImported() = 0;
    virtual int Import(bool deleteSource) = 0;
    virtual u32 GetComment(char* buffer, u32 size) = 0;
    virtual int SetComment(const char* text) = 0;
    virtual int GetUserData(u8* buffer, u32 size) = 0;
    virtual int SetUserData(const u8* data) = 0;
    virtual int AddAtt(u32 id) = 0;
    virtual int SortAtts(PFNNAMECOMPARE compare, bool descending) = 0;
    virtual int MoveAtts(u32 position, u32 count, const u32* indexes) = 0;
    virtual int FindAtt(u32 id, u32* index) = 0;
    virtual u32 GetAttCount() = 0;
    virtual u32 GetAtt(u32 index) = 0;
    virtual int RemoveAtts(u32 count, const u32* indexes) = 0;
    virtual int RemoveAllAtts() = 0;
  };

  // The view of one attribute record: its name, the number of files entered for it, rename,
  // merge and user data. It keeps its record locked until it is destroyed. The slot order is
  // fixed.
  class IAttInfo : public CObject {
  public:
    virtual ~IAttInfo() {}
    virtual u32 IsWritable() = 0;
    virtual u32 GetId() = 0;
    virtual int GetReservedCount() = 0;
    virtual int GetReservedAt(u32 index) = 0;
    virtual int AddReserved(u32 value) = 0;
    virtual u32 GetFileCount() = 0;
    virtual u32 GetName(char* buffer, u32 size) = 0;
    virtual int SetName(const char* name) = 0;
    virtual int Merge(u32 otherId) = 0;
    virtual int GetUserData(void* buffer, u32 size) = 0;
    virtual int SetUserData(const void* data) = 0;
  };

  class CImpl;

  // A closed database object.
  CUGB();
  // Close, then the members go.
  ~CUGB();
  CUGB(const CUGB&) = delete;
  CUGB& operator=(const CUGB&) = delete;

  // 0 open; DBR_NOTDATABASE when folder is no database folder; DBR_FAILED for every other
  // failure (the object is closed again). pathOrder must equal the path order of "ugbinfo";
  // compare, when not null, orders "path_db" in place of that order's function. Never throws.
  int Open(const char* folder, const CGuid* pathOrder, PFNKEYCOMPARE compare);
  // Ends a running transaction without commit and closes; nothing on a closed object. Never
  // throws.
  void Close();

  // The settings of the open database; 0 while closed.
  u32 GetPathSize();
  u32 GetCommentSize();
  u32 GetHashSize();
  u32 GetAttNameSize();

  // 1 the transaction runs and the stores are open; 0 none could be begun within timeout ms.
  // Throws on a closed object, when a transaction runs already, when a left-over log cannot be
  // repaired, when the stores fail their checks or cannot be opened.
  int Begin(int writable, u32 timeout);
  // Ends the running transaction, committing when commit is nonzero; nothing when none runs.
  void End(int commit);

  // Writes every file record as a CSV row into numbered files in folder (the export tool's
  // operation): 0 done, -1 failed. Needs a running transaction.
  int ExportCsv(const char* folder, int mode, u32 rowsPerFile, bool omitPath, PFNPROGRESS progress,
                int* user);

  // New views over a record while a transaction runs; a record that cannot be locked throws.
  IFileInfo* OpenFileInfo(u32 id, bool writable);
  IAttInfo* OpenAttInfo(u32 id, bool writable);
  // Destroy a view (a dirty writable file view writes back first); null is ignored.
  void CloseFileInfo(IFileInfo* view);
  void CloseAttInfo(IAttInfo* view);

private:
  CImpl* m_pImpl;
};

// 1 when folder holds a "libid" that begins with GUID_LIBID and an "ugbinfo" whose version has
// the major number 2; else 0. Reads the two files directly, outside any transaction.
int IsDatabaseFolder(const char* folder);
// The first u32 of folder \ "ugbinfo"; 0 when it cannot be read.
u32 ReadInfoVersion(const char* folder);
// The text (ANSI code page, without its terminator) as UTF-16.
std::u16string AnsiToWide(const char* text);

}  // namespace ugbm
