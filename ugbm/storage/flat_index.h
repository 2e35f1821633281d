// A map from 64-bit keys to slot numbers in one flat table.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <vector>

#include "ugbm/types.h"

namespace ugbm {

// A map from nonzero 64-bit keys (record ids, buffer addresses) to slot numbers in one table of
// places: open addressing with linear probing, at most half full, a freed place filled again by
// shifting back the keys that follow it, so that no place is ever marked deleted. Lookups touch
// one or two neighbouring places instead of the nodes of a node-based map.
class CFlatIndex {
public:
  static const u32 kNone = 0xFFFFFFFFu;

  CFlatIndex() = default;
  CFlatIndex(const CFlatIndex&) = delete;
  CFlatIndex& operator=(const CFlatIndex&) = delete;

  // The slot of key, or kNone (always for key 0).
  u32 Find(u64 key) const {
    if (m_vecPlaces.empty() || key == 0) return kNone;
    for (size_t i = Home(key);; i = Next(i)) {
      if (m_vecPlaces[i].qwKey == key) return m_vecPlaces[i].dwSlot;
      if (m_vecPlaces[i].qwKey == 0) return kNone;
    }
  }
  // REQUIRES: key is nonzero and not in the map. Throws (std::bad_alloc) when the table cannot
  // grow, the map then being as before.
  void Insert(u64 key, u32 slot) {
    if (2 * (m_nUsed + 1) > m_vecPlaces.size()) Grow();
    size_t i = Home(key);
    while (m_vecPlaces[i].qwKey != 0) i = Next(i);
    m_vecPlaces[i] = CPlace{key, slot};
    ++m_nUsed;
  }
  // REQUIRES: key is in the map. Gives it another slot.
  void Update(u64 key, u32 slot) {
    for (size_t i = Home(key);; i = Next(i)) {
      if (m_vecPlaces[i].qwKey == key) {
        m_vecPlaces[i].dwSlot = slot;
        return;
      }
    }
  }
  size_t GetCount() const { return m_nUsed; }
  // Nothing when key is not in the map.
  void Erase(u64 key) {
    if (m_vecPlaces.empty() || key == 0) return;
    size_t i = Home(key);
    while (m_vecPlaces[i].qwKey != key) {
      if (m_vecPlaces[i].qwKey == 0) return;
      i = Next(i);
    }
    // Every key after the hole up to the next free place moves into it unless its home lies
    // cyclically after the hole and at or before the key's place.
    for (size_t j = Next(i); m_vecPlaces[j].qwKey != 0; j = Next(j)) {
      const size_t home = Home(m_vecPlaces[j].qwKey);
      const bool bStays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (bStays) continue;
      m_vecPlaces[i] = m_vecPlaces[j];
      i = j;
    }
    m_vecPlaces[i] = CPlace{0, 0};
    --m_nUsed;
  }
  // Empties the map and gives its memory back.
  void Clear() {
    std::vector<CPlace>().swap(m_vecPlaces);
    m_nUsed = 0;
    m_nShift = 64;
  }

private:
  struct CPlace {
    u64 qwKey;  // 0 for a free place
    u32 dwSlot;
  };

  size_t Home(u64 key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> m_nShift);
  }
  size_t Next(size_t i) const { return (i + 1) & (m_vecPlaces.size() - 1); }
  void Grow() {
    const size_t places = std::max<size_t>(16, 2 * m_vecPlaces.size());
    std::vector<CPlace> vecOld(places, CPlace{0, 0});
    vecOld.swap(m_vecPlaces);
    m_nShift = 64;
    for (size_t n = places; n > 1; n >>= 1) --m_nShift;
    for (const CPlace& place : vecOld) {
      if (place.qwKey == 0) continue;
      size_t i = Home(place.qwKey);
      while (m_vecPlaces[i].qwKey != 0) i = Next(i);
      m_vecPlaces[i] = place;
    }
  }

  std::vector<CPlace> m_vecPlaces;  // a power of 2 of them, or none
  size_t m_nUsed = 0;
  unsigned m_nShift = 64;  // 64 - log2(places)
};

}  // namespace ugbm
