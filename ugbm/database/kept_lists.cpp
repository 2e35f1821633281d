// The kept same-hash lists and listed names of a transaction.

#include "ugbm/database/kept_lists.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "ugbm/byte_order.h"

namespace ugbm {

namespace {

// The most bytes of lists a transaction keeps (as BytesOf counts them), and the most ids a kept
// list has: memory stays bounded whatever the size of the database.
const size_t kMaxKeptBytes = 4u << 20;
const u32 kMaxKeptIds = 1024;
// After this many single looks for list files a transaction lists the folder's names once; up to
// this many names are kept of it, more leave the transaction with single looks.
const u32 kLooksBeforeListing = 256;
const size_t kMaxListedNames = 1u << 16;
// The slot of a key that is a listed name without a kept list.
const u32 kNameOnly = CFlatIndex::kNone - 1;

// What a block costs beyond its bytes: about as much again for the heap's own words and its places
// in the index.
const size_t kBlockOverhead = 48;

size_t BlockBytes(u32 nIds, u32 nAtts, u32 cbHash, u32 cchComment) {
  return sizeof(CKeptLists::KEPTLIST) + 4 * (static_cast<size_t>(nIds) + nAtts) + cbHash +
         cchComment + 1;
}

}  // namespace

// The first 8 bytes (fewer followed by zeros), with the lowest bit set so that no key is 0,
// which the index keeps for a free place.
u64 CKeptLists::KeyOf(const u8* hash, u32 cbHash) {
  u64 key = 0;
  for (u32 i = 0; i < 8; ++i) key = key << 8 | (i < cbHash ? hash[i] : 0);
  return key | 1;
}

size_t CKeptLists::BytesOf(const KEPTLIST& list) {
  return BlockBytes(list.nIds, list.nAtts, list.cbHash, list.cchComment) + kBlockOverhead;
}

void CKeptLists::Clear() {
  for (KEPTLIST* list : m_vecLists) free(list);
  std::vector<KEPTLIST*>().swap(m_vecLists);
  std::vector<u32>().swap(m_vecFreeSlots);
  m_ixKeys.Clear();
  m_cbKept = 0;
  m_nLooks = 0;
  m_nNameState = kNotListed;
}

void CKeptLists::ForgetLists() {
  for (u32 slot = 0; slot < m_vecLists.size(); ++slot)
    if (m_vecLists[slot] != nullptr) Drop(slot);
}

u32 CKeptLists::SlotOf(const u8* hash, u32 cbHash) const {
  const u32 slot = m_ixKeys.Find(KeyOf(hash, cbHash));
  if (slot == CFlatIndex::kNone || slot == kNameOnly) return CFlatIndex::kNone;
  const KEPTLIST* list = m_vecLists[slot];
  return list->cbHash == cbHash && memcmp(list->Hash(), hash, cbHash) == 0 ? slot
                                                                            : CFlatIndex::kNone;
}

const CKeptLists::KEPTLIST* CKeptLists::Find(const u8* hash, u32 cbHash) const {
  const u32 slot = SlotOf(hash, cbHash);
  return slot != CFlatIndex::kNone ? m_vecLists[slot] : nullptr;
}

void CKeptLists::Drop(u32 slot) {
  KEPTLIST* list = m_vecLists[slot];
  m_cbKept -= BytesOf(*list);
  if (m_nNameState == kListed)
    m_ixKeys.Update(KeyOf(*list), kNameOnly);
  else
    m_ixKeys.Erase(KeyOf(*list));
  free(list);
  m_vecLists[slot] = nullptr;
  m_vecFreeSlots.push_back(slot);  // within the room reserved for it
}

// Slots at random are as good as any: a list let go is only read from its file again.
void CKeptLists::MakeRoom(size_t extra, u64 key) {
  const size_t slots = m_vecLists.size();
  if (slots == 0) return;
  for (size_t n = 0, i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) % slots;
       n < slots && m_cbKept + extra > kMaxKeptBytes; ++n, i = (i + 1) % slots) {
    if (m_vecLists[i] != nullptr) Drop(static_cast<u32>(i));
  }
}

bool CKeptLists::Place(u64 key, KEPTLIST* list) {
  try {
    if (m_vecFreeSlots.empty()) {
      // The free slots always have room for every slot, so that a list can go without failing.
      m_vecFreeSlots.reserve(m_vecLists.size() + 1);
      m_vecLists.push_back(nullptr);
      m_vecFreeSlots.push_back(static_cast<u32>(m_vecLists.size() - 1));
    }
    const u32 slot = m_vecFreeSlots.back();
    if (m_ixKeys.Find(key) == CFlatIndex::kNone)
      m_ixKeys.Insert(key, slot);
    else
      m_ixKeys.Update(key, slot);
    m_vecFreeSlots.pop_back();
    m_vecLists[slot] = list;
    m_cbKept += BytesOf(*list);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CKeptLists::Keep(const u8* hash, u32 cbHash, const u32* ids, u32 count, bool longFile) {
  const u64 key = KeyOf(hash, cbHash);
  // The place is this list's: whatever another hash of the same key kept there goes too.
  const u32 slot = m_ixKeys.Find(key);
  if (slot != CFlatIndex::kNone && slot != kNameOnly) Drop(slot);
  if (count > kMaxKeptIds) return;
  const size_t cbBlock = BlockBytes(count, 0, cbHash, 0);
  MakeRoom(cbBlock + kBlockOverhead, key);
  if (m_cbKept + cbBlock + kBlockOverhead > kMaxKeptBytes) return;
  KEPTLIST* list = static_cast<KEPTLIST*>(malloc(cbBlock));
  if (list == nullptr) return;
  *list = KEPTLIST{0, 0, count, 0, 0, 0, 0, cbHash, longFile};
  if (count != 0) memcpy(const_cast<u32*>(list->Ids()), ids, 4 * static_cast<size_t>(count));
  memcpy(const_cast<u8*>(list->Hash()), hash, cbHash);
  const_cast<char*>(list->Comment())[0] = '\0';
  if (!Place(key, list)) free(list);
}

void CKeptLists::Forget(const u8* hash, u32 cbHash) {
  const u32 slot = SlotOf(hash, cbHash);
  if (slot != CFlatIndex::kNone) Drop(slot);
}

void CKeptLists::KeepMaster(const u8* hash, u32 cbHash, const MASTERSTATE& master) {
  const u32 slot = SlotOf(hash, cbHash);
  if (slot == CFlatIndex::kNone) return;
  KEPTLIST* old = m_vecLists[slot];
  // The state taken in, or none, never room made for it: what it replaces goes either way.
  const size_t cbBlock = BlockBytes(old->nIds, master.nAtts, cbHash, master.cchComment);
  KEPTLIST* list = nullptr;
  if (m_cbKept - BytesOf(*old) + cbBlock + kBlockOverhead <= kMaxKeptBytes)
    list = static_cast<KEPTLIST*>(malloc(cbBlock));
  if (list == nullptr) {
    old->dwMaster = 0;
    return;
  }
  *list = KEPTLIST{master.qwFileChanges, master.qwCommentChanges,
                   old->nIds,            master.dwMaster,
                   master.dwCommentId,   master.nAtts,
                   master.cchComment,    cbHash,
                   old->bLongFile};
  if (old->nIds != 0)
    memcpy(const_cast<u32*>(list->Ids()), old->Ids(), 4 * static_cast<size_t>(old->nIds));
  u32* pdwAtts = const_cast<u32*>(list->Atts());
  for (u32 i = 0; i < master.nAtts; ++i) pdwAtts[i] = LoadU32(master.pbAtts + 4 * i);
  memcpy(const_cast<u8*>(list->Hash()), hash, cbHash);
  char* pchComment = const_cast<char*>(list->Comment());
  if (master.cchComment != 0) memcpy(pchComment, master.pchComment, master.cchComment);
  pchComment[master.cchComment] = '\0';
  m_cbKept = m_cbKept - BytesOf(*old) + BytesOf(*list);
  free(old);
  m_vecLists[slot] = list;
}

bool CKeptLists::CountLook() {
  return m_nNameState == kNotListed && ++m_nLooks == kLooksBeforeListing + 1;
}

bool CKeptLists::AddName(const u8* hash, u32 cbHash) {
  const u64 key = KeyOf(hash, cbHash);
  if (m_ixKeys.Find(key) != CFlatIndex::kNone) return true;
  if (m_ixKeys.GetCount() >= kMaxListedNames) return false;
  try {
    m_ixKeys.Insert(key, kNameOnly);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CKeptLists::StopNames() {
  m_nNameState = kNotListable;
  // The index is made again of the kept lists' keys; without memory for it they go too.
  m_ixKeys.Clear();
  for (u32 slot = 0; slot < m_vecLists.size(); ++slot) {
    KEPTLIST* list = m_vecLists[slot];
    if (list == nullptr) continue;
    bool placed = false;
    try {
      m_ixKeys.Insert(KeyOf(*list), slot);
      placed = true;
    } catch (const std::bad_alloc&) {
    }
    if (placed) continue;
    m_cbKept -= BytesOf(*list);
    free(list);
    m_vecLists[slot] = nullptr;
    m_vecFreeSlots.push_back(slot);
  }
}

bool CKeptLists::HoldsName(const u8* hash, u32 cbHash) const {
  return m_ixKeys.Find(KeyOf(hash, cbHash)) != CFlatIndex::kNone;
}

}  // namespace ugbm
