// The tree object: the folder's header, Open and Close, and the public operations.
//
// "bptinfo", the 60-byte header; all numbers u32 little-endian:
//
//   | offset | size | field                                                                    |
//   |--------|------|--------------------------------------------------------------------------|
//   |      0 |    8 | magic: 89 42 50 54 0D 0A 1A 0A                                           |
//   |      8 |    4 | index order n: an index node holds n to 2n keys (the root 1 to 2n)       |
//   |     12 |    4 | leaf order m: a leaf holds (m + 1) >> 1 to m entries (the root 1 to m)   |
//   |     16 |    4 | longest key K                                                            |
//   |     20 |    4 | longest value V; 0 = the entries carry no values                         |
//   |     24 |    4 | duplicates: nonzero = equal keys may repeat                              |
//   |     28 |   16 | the GUID of the key order, in its stored layout                          |
//   |     44 |    4 | entry count                                                              |
//   |     48 |    4 | index levels above the leaves; 0 = the root is a leaf or there is none   |
//   |     52 |    4 | root: an "index" record when there are index levels, else a "leaf" one   |
//   |     56 |    4 | first leaf of the chain                                                  |
//
// Record 0 means none; an empty tree has count, levels, root and first leaf 0. Bytes 0 to 43
// describe the tree's shape and are only read; Close of a writable tree rewrites bytes 44 to 59.
// The record sizes of "index" and "leaf" must be (K + 8) * (2n + 1) + 12 and
// (K + V + 8) * (m + 1) + 16 (see node.h); a folder whose files disagree is refused.
#include "ugbm/storage/b_tree.h"

#include <string.h>

#include "ugbm/exception.h"
#include "ugbm/storage/b_tree_impl.h"

namespace ugbm {
namespace {

const u8 kMagic[8] = {0x89, 'B', 'P', 'T', 0x0D, 0x0A, 0x1A, 0x0A};
const u32 kHeaderSize = 60;
const u32 kCountersOffset = 44;

u32 LoadWord(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void StoreWord(u8* p, u32 value) {
  for (int i = 0; i < 4; ++i) p[i] = u8(value >> (8 * i));
}

// A file opened through a context, given back to it when the object goes.
class COpenFile {
public:
  COpenFile(CFileSystem::IContext* context, const char* path, int writable)
      : m_pContext(context), m_pFile(context->OpenFile(path, writable)) {}
  ~COpenFile() { m_pContext->CloseFile(m_pFile); }
  COpenFile(const COpenFile&) = delete;
  COpenFile& operator=(const COpenFile&) = delete;

  CFileSystem::IFile* operator->() const { return m_pFile; }

private:
  CFileSystem::IContext* m_pContext;
  CFileSystem::IFile* m_pFile;
};

// The record size stored at offset 8 of a record file (its format is described in
// record_file.cpp); the file is opened for reading and closed again.
u32 ReadRecordSize(CFileSystem::IContext* context, const CPath& path) {
  COpenFile file(context, path.GetText(), 0);
  u8 head[12];
  Check(file->Read(head, sizeof head) == sizeof head);
  return LoadWord(head + 8);
}

}  // namespace

CBPTree::CImpl::CImpl()
    : m_pContext(nullptr),
      m_bWritable(0),
      m_nIndexOrder(0),
      m_nLeafOrder(0),
      m_cbMaxKey(0),
      m_cbMaxValue(0),
      m_bDuplicates(0),
      m_guidKeyOrder(),
      m_pfnCompare(nullptr),
      m_nCount(0),
      m_nLevels(0),
      m_dwRoot(0),
      m_dwFirstLeaf(0) {}

CBPTree::CImpl::~CImpl() {
  try {
    Close();
  } catch (...) {
  }
}

void CBPTree::CImpl::Open(CFileSystem::IContext* context, const char* folder, u32 writable,
                          const CGuid* keyOrder, PFNKEYCOMPARE compare) {
  Close();
  Check(context != nullptr && folder != nullptr && keyOrder != nullptr);
  Check(!writable || context->IsWritable());
  try {
    m_pContext = context;
    m_bWritable = writable;
    // A text the path refuses would leave the folder of the previous open in place.
    Check(m_path.Set(folder) == 0);

    u8 header[kHeaderSize];
    {
      COpenFile file(context, (m_path / "bptinfo").GetText(), 0);
      Check(file->Read(header, kHeaderSize) == kHeaderSize);
    }
    Check(memcmp(header, kMagic, sizeof kMagic) == 0);
    Check(memcmp(header + 28, keyOrder->abBytes, sizeof keyOrder->abBytes) == 0);

    m_nIndexOrder = LoadWord(header + 8);
    m_nLeafOrder = LoadWord(header + 12);
    m_cbMaxKey = LoadWord(header + 16);
    m_cbMaxValue = LoadWord(header + 20);
    m_bDuplicates = LoadWord(header + 24) != 0 ? 1 : 0;
    memcpy(m_guidKeyOrder.abBytes, header + 28, sizeof m_guidKeyOrder.abBytes);
    m_nCount = LoadWord(header + 44);
    m_nLevels = LoadWord(header + 48);
    m_dwRoot = LoadWord(header + 52);
    m_dwFirstLeaf = LoadWord(header + 56);

    // Nodes are read through views sized by the header; the files must agree with them. Orders of
    // 0 leave no room for the fill the algorithms keep and are refused as well.
    const u64 key = m_cbMaxKey, value = m_cbMaxValue;
    const u64 indexRecord = (key + 8) * (2 * u64(m_nIndexOrder) + 1) + 12;
    const u64 leafRecord = (key + value + 8) * (u64(m_nLeafOrder) + 1) + 16;
    Check(m_nIndexOrder != 0 && m_nLeafOrder != 0);
    Check(ReadRecordSize(context, m_path / "index") == indexRecord);
    Check(ReadRecordSize(context, m_path / "leaf") == leafRecord);
    m_rfIndex.Open(context, (m_path / "index").GetText(), writable);
    m_rfLeaf.Open(context, (m_path / "leaf").GetText(), writable);
    // A node is looked at again by every key that passes it.
    m_rfIndex.KeepCopiesAsUsedAgain();
    m_rfLeaf.KeepCopiesAsUsedAgain();
    // Every index level has a record of its own: a larger level count would let a descent
    // through damaged nodes run on for as many steps as the header claims.
    Check(m_nLevels <= m_rfIndex.GetMaxId());

    m_pfnCompare = compare != nullptr ? compare : FindKeyCompare(m_guidKeyOrder);
    Check(m_pfnCompare != nullptr);
  } catch (...) {
    Forget();
    throw;
  }
}

bool CBPTree::CImpl::CloseRecordFiles() {
  bool closed = true;
  for (CRecordFile* file : {&m_rfIndex, &m_rfLeaf}) {
    try {
      file->Close();
    } catch (...) {
      closed = false;
    }
  }
  return closed;
}

void CBPTree::CImpl::Close() {
  if (m_pContext == nullptr) return;
  bool failed = false;
  if (m_bWritable) {
    try {
      u8 counters[16];
      StoreWord(counters, m_nCount);
      StoreWord(counters + 4, m_nLevels);
      StoreWord(counters + 8, m_dwRoot);
      StoreWord(counters + 12, m_dwFirstLeaf);
      COpenFile file(m_pContext, (m_path / "bptinfo").GetText(), 1);
      Check(file->Seek(kCountersOffset, 0) == kCountersOffset);
      for (u32 i = 0; i < 4; ++i) Check(file->Write(counters + 4 * i, 4) == 4);
    } catch (...) {
      failed = true;
    }
  }
  if (!Forget()) failed = true;
  if (failed) Throw();
}

bool CBPTree::CImpl::Forget() {
  m_pContext = nullptr;
  m_bWritable = 0;
  m_cbMaxKey = 0;
  m_cbMaxValue = 0;
  m_bDuplicates = 0;
  m_pfnCompare = nullptr;
  m_nCount = 0;
  return CloseRecordFiles();
}

CBPTree::CBPTree() : m_pImpl(new CImpl) {}

CBPTree::~CBPTree() { delete m_pImpl; }

void CBPTree::Open(CFileSystem::IContext* context, const char* folder, u32 writable,
                   const CGuid* keyOrder, PFNKEYCOMPARE compare) {
  m_pImpl->Open(context, folder, writable, keyOrder, compare);
}

void CBPTree::Close() { m_pImpl->Close(); }

u32 CBPTree::GetCount() { return m_pImpl->GetCount(); }

int CBPTree::Insert(const char* key, u32 keyLength, const char* value, u32 valueLength,
                    CURSOR* cursor) {
  return m_pImpl->Insert(key, keyLength, value, valueLength, cursor);
}

int CBPTree::Find(const char* key, u32 keyLength, CURSOR* cursor, u32 mode) {
  return m_pImpl->Find(key, keyLength, cursor, mode);
}

void CBPTree::First(CURSOR* cursor) { m_pImpl->First(cursor); }

int CBPTree::MoveNext(CURSOR* cursor, u32 steps, u32 partial) {
  return m_pImpl->MoveNext(cursor, steps, partial);
}

void CBPTree::GetKey(const CURSOR* cursor, char* buffer, u32 size) {
  m_pImpl->GetKey(cursor, buffer, size);
}

void CBPTree::GetValue(const CURSOR* cursor, char* buffer, u32 size) {
  m_pImpl->GetValue(cursor, buffer, size);
}

void CBPTree::SetValue(const CURSOR* cursor, const char* data, u32 length) {
  m_pImpl->SetValue(cursor, data, length);
}

int CBPTree::Delete(const CURSOR* cursor) { return m_pImpl->Delete(cursor); }

int CBPTree::InsertString(const char* key, CURSOR* cursor) {
  return Insert(key, u32(strlen(key)) + 1, nullptr, 0, cursor);
}

int CBPTree::InsertKey(const char* key, u32 keyLength, CURSOR* cursor) {
  return Insert(key, keyLength, nullptr, 0, cursor);
}

int CBPTree::InsertStringValue(const char* key, const void* value, u32 valueLength,
                               CURSOR* cursor) {
  return Insert(key, u32(strlen(key)) + 1, static_cast<const char*>(value), valueLength, cursor);
}

int CBPTree::FindString(const char* key, CURSOR* cursor, u32 mode) {
  return Find(key, u32(strlen(key)) + 1, cursor, mode);
}

void CBPTree::ReadValue(const char* key, u32 keyLength, char* buffer, u32 size, u32 mode) {
  m_pImpl->ReadValue(key, keyLength, buffer, size, mode);
}

void CBPTree::WriteValue(const char* key, u32 keyLength, const char* data, u32 length, u32 mode) {
  m_pImpl->WriteValue(key, keyLength, data, length, mode);
}

int CBPTree::EraseKey(const char* key, u32 keyLength, u32 mode) {
  return m_pImpl->EraseKey(key, keyLength, mode);
}

int CBPTree::EraseString(const char* key, u32 mode) {
  return EraseKey(key, u32(strlen(key)) + 1, mode);
}

}  // namespace ugbm
