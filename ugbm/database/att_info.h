// The view of one attribute record.
#pragma once

#include "ugbm/database/ugb_impl.h"

namespace ugbm {

// An attribute record of "attinfo_db" (N = attribute-name size, AU = attribute user-data size;
// u32 values little-endian). The record size is at least 80 + N + AU bytes.
//
//   offset   field        size  meaning
//   0        dwKind       4     ATK_NORMAL (0) or ATK_MERGED (2)
//   4        szName       N     the name, NUL-terminated inside the N bytes
//   N + 4    dwRefCount   4     files that carry the attribute, as the file views count them
//   N + 8    dwTarget     4     ATK_MERGED: the attribute this one was merged into
//   N + 12   abReserved   68    never read or written
//   N + 80   abUserData   AU    caller-defined bytes
//
// CAttInfo keeps the record locked in "attinfo_db" from construction to destruction; a writable
// view writes the record back when its last lock goes, changed or not. The file views reach the
// fields directly through Kind, Name, RefCount, Target and UserData.
class CAttInfo : public CUGB::IAttInfo {
public:
  // Locks the record; throws when it cannot be locked (no transaction, id 0, a free id, an id
  // past the highest, writable on a read-only store).
  CAttInfo(CUGB::CImpl* db, u32 id, bool writable);
  ~CAttInfo() override;
  CAttInfo(const CAttInfo&) = delete;
  CAttInfo& operator=(const CAttInfo&) = delete;

  u32 IsWritable() override;
  u32 GetId() override;
  int GetReservedCount() override;
  int GetReservedAt(u32 index) override;
  int AddReserved(u32 value) override;
  u32 GetFileCount() override;
  u32 GetName(char* buffer, u32 size) override;
  int SetName(const char* name) override;
  int Merge(u32 otherId) override;
  int GetUserData(void* buffer, u32 size) override;
  int SetUserData(const void* data) override;

  // The fields inside the locked record; writes land in the record buffer.
  u32* Kind();
  char* Name();
  u32* RefCount();
  u32* Target();
  u8* UserData();

private:
  CUGB::CImpl* m_pDB;
  u32 m_dwId;
  u32 m_bWritable;
  u8* m_pbRecord;
  u32 m_offKind;
  u32 m_offName;
  u32 m_offRefCount;
  u32 m_offTarget;
  u32 m_offReserved;
  u32 m_offUserData;
  u32 m_dwSerial;  // the transaction the view was made in (CUGB::CImpl::m_dwTransactionSerial)
};

}  // namespace ugbm
