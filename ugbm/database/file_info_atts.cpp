// The file view's attribute list, with the file-list trees and reference counts it keeps:
//
//   step                                   tree entry of this file   reference count
//   AddAtt, file with a path               inserted                  + 1 when the insert added it
//   AddAtt, file without a path            untouched                 unchanged
//   RemoveAtts / RemoveAllAtts, with path  erased                    - 1 whatever the erase answered
//   the same, without a path               untouched                 unchanged
//   member synchronisation, joining        inserted or erased        + 1 or - 1 in any case
//
// Counts never go below 0. A member carries each change to its master, which brings its other
// members in line; positions are translated into the master's own positions on the way.

#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "ugbm/byte_order.h"
#include "ugbm/database/att_info.h"
#include "ugbm/database/file_info.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

// Orders names by the caller's comparator, ascending or descending.
class AttNameLess {
public:
  AttNameLess(PFNNAMECOMPARE compare, bool descending)
      : m_pfnCompare(compare), m_bDescending(descending) {}
  bool operator()(const std::string& a, const std::string& b) const {
    const int r = m_pfnCompare(a.c_str(), b.c_str());
    if (r == 0) return false;
    return m_bDescending ? r > 0 : r < 0;
  }

private:
  PFNNAMECOMPARE m_pfnCompare;
  bool m_bDescending;
};

// The indexes sorted ascending without repeats; false when one lies outside a list of size.
bool SortIndexes(u32 count, const u32* indexes, size_t size, std::vector<u32>& sorted) {
  sorted.assign(indexes, indexes + count);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted.empty() || sorted.back() < size;
}

// Lowers the reference count of an attribute by one; it stays at 0.
void LowerRefCount(CAttInfo& att) {
  const u32 dwCount = LoadU32(att.RefCount());
  if (dwCount != 0) StoreU32(att.RefCount(), dwCount - 1);
}

}  // namespace

int CFileInfo::FindAtt(u32 id, u32* index) {
  for (size_t i = 0; i < m_vecAtts.size(); ++i) {
    if (m_vecAtts[i] != id) continue;
    if (index != nullptr) *index = static_cast<u32>(i);
    return 1;
  }
  return 0;
}

u32 CFileInfo::GetAttCount() { return static_cast<u32>(m_vecAtts.size()); }

u32 CFileInfo::GetAtt(u32 index) {
  Check(index < m_vecAtts.size());
  return m_vecAtts[index];
}

int CFileInfo::AddAtt(u32 id) {
  CheckLive();
  if (!m_bWritable) return DBR_FAILED;
  if (id == 0) return DBR_INVALIDARG;
  if (FindAtt(id, nullptr)) return DBR_OK;
  if (m_vecAtts.size() >= m_pDB->m_nMaxAtts) return DBR_FAILED;
  {
    CAttInfo att(m_pDB, id, true);
    if ((Flags() & FIF_PATH) != 0 && EnterFileList(id, true) == 0)
      StoreU32(att.RefCount(), LoadU32(att.RefCount()) + 1);
  }
  m_vecAtts.push_back(id);
  m_bDirty = 1;
  Propagate([id](CFileInfo& master) { master.AddAtt(id); });
  return DBR_OK;
}

int CFileInfo::SortAtts(PFNNAMECOMPARE compare, bool descending) {
  CheckLive();
  if (!m_bWritable) return DBR_FAILED;
  if (compare == nullptr) return DBR_INVALIDARG;
  if (m_vecAtts.empty()) return DBR_OK;
  // A multimap inserts after the entries that order equal: the sort is stable.
  std::multimap<std::string, u32, AttNameLess> mapByName(AttNameLess(compare, descending));
  std::vector<char> vecName(static_cast<size_t>(m_pDB->m_cbAttName) + 1);
  for (u32 id : m_vecAtts) {
    CAttInfo att(m_pDB, id, false);
    memset(vecName.data(), 0, vecName.size());
    att.GetName(vecName.data(), static_cast<u32>(vecName.size()));
    mapByName.insert(std::make_pair(std::string(vecName.data()), id));
  }
  m_vecAtts.clear();
  for (const auto& entry : mapByName) m_vecAtts.push_back(entry.second);
  m_bDirty = 1;
  Propagate([compare, descending](CFileInfo& master) { master.SortAtts(compare, descending); });
  return DBR_OK;
}

int CFileInfo::MoveAtts(u32 position, u32 count, const u32* indexes) {
  CheckLive();
  if (!m_bWritable) return DBR_FAILED;
  if (position > m_vecAtts.size()) return DBR_INVALIDARG;
  if (count == 0) return DBR_OK;
  if (indexes == nullptr) return DBR_INVALIDARG;
  std::vector<u32> vecSorted;
  if (!SortIndexes(count, indexes, m_vecAtts.size(), vecSorted)) return DBR_INVALIDARG;

  // The entry the moved ones will stand before: the first one at or after position that does
  // not move (none: the end). The master places them before the same entry.
  std::vector<u32> vecMoved;
  for (u32 index : vecSorted) vecMoved.push_back(m_vecAtts[index]);
  std::vector<u32> vecAnchors;
  for (size_t i = position; i < m_vecAtts.size(); ++i)
    if (!std::binary_search(vecSorted.begin(), vecSorted.end(), static_cast<u32>(i)))
      vecAnchors.push_back(m_vecAtts[i]);

  std::vector<u32> vecRemoved;
  for (auto it = vecSorted.rbegin(); it != vecSorted.rend(); ++it) {
    vecRemoved.push_back(m_vecAtts[*it]);
    m_vecAtts.erase(m_vecAtts.begin() + *it);
  }
  const size_t nBefore =
      std::lower_bound(vecSorted.begin(), vecSorted.end(), position) - vecSorted.begin();
  const size_t p = position - nBefore;
  m_vecAtts.insert(m_vecAtts.begin() + p, vecRemoved.rbegin(), vecRemoved.rend());
  m_bDirty = 1;

  Propagate([&vecMoved, &vecAnchors](CFileInfo& master) {
    std::vector<u32> vecIndexes;
    for (u32 id : vecMoved) {
      u32 index;
      if (master.FindAtt(id, &index)) vecIndexes.push_back(index);
    }
    u32 dwPosition = master.GetAttCount();
    for (u32 id : vecAnchors)
      if (master.FindAtt(id, &dwPosition)) break;
    master.MoveAtts(dwPosition, static_cast<u32>(vecIndexes.size()), vecIndexes.data());
  });
  return DBR_OK;
}

int CFileInfo::RemoveAtts(u32 count, const u32* indexes) {
  CheckLive();
  if (!m_bWritable) return DBR_FAILED;
  if (count == 0) return DBR_OK;
  if (indexes == nullptr) return DBR_INVALIDARG;
  std::vector<u32> vecSorted;
  if (!SortIndexes(count, indexes, m_vecAtts.size(), vecSorted)) return DBR_INVALIDARG;

  std::vector<u32> vecIds;
  for (auto it = vecSorted.rbegin(); it != vecSorted.rend(); ++it) {
    const u32 id = m_vecAtts[*it];
    {
      CAttInfo att(m_pDB, id, true);
      if ((Flags() & FIF_PATH) != 0) {
        EnterFileList(id, false);
        LowerRefCount(att);
      }
    }
    m_vecAtts.erase(m_vecAtts.begin() + *it);
    vecIds.push_back(id);
  }
  m_bDirty = 1;

  // The master removes the same attributes, wherever its list holds them.
  Propagate([&vecIds](CFileInfo& master) {
    std::vector<u32> vecIndexes;
    for (u32 id : vecIds) {
      u32 index;
      if (master.FindAtt(id, &index)) vecIndexes.push_back(index);
    }
    master.RemoveAtts(static_cast<u32>(vecIndexes.size()), vecIndexes.data());
  });
  return DBR_OK;
}

int CFileInfo::RemoveAllAtts() {
  CheckLive();
  if (!m_bWritable) return DBR_FAILED;
  for (u32 id : m_vecAtts) {
    CAttInfo att(m_pDB, id, true);
    if ((Flags() & FIF_PATH) != 0) {
      EnterFileList(id, false);
      LowerRefCount(att);
    }
  }
  m_vecAtts.clear();
  m_bDirty = 1;
  Propagate([](CFileInfo& master) { master.RemoveAllAtts(); });
  return DBR_OK;
}

}  // namespace ugbm
