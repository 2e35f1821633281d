#include "ugbm/storage/unique_name.h"

#include <string.h>

#include <memory>
#include <string>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace {

const u32 kMaxPathBytes = 260;
const u32 kSeedDigits = 64;
// Creation failures CreateUniqueFolder accepts before it gives up: a name taken between the check
// and the creation costs one, a folder that refuses every creation ends the search.
const u32 kMaxCreateFailures = 64;

}  // namespace

CUniqueName::CUniqueName(const char* folder, const char* extension)
    : m_pathFolder(nullptr, '\\'), m_pszExt(extension), m_dwCounter(kSeedDigits + 1) {
  m_szSeed[0] = 0;
  if (folder != nullptr && folder[0] != 0) {
    // A text the path refuses names no folder; it must not fall back to the temporary one.
    Check(m_pathFolder.Set(folder) == 0);
  } else {
    char szTemp[kMaxPathBytes];
    DWORD cch = GetTempPathA(sizeof szTemp, szTemp);
    Check(cch != 0 && cch < sizeof szTemp);
    Check(m_pathFolder.Set(szTemp) == 0);
  }
  DWORD dwAttributes = GetFileAttributesA(m_pathFolder.GetText());
  Check(dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY));
  Reseed();
}

CUniqueName::~CUniqueName() {}

void CUniqueName::Reseed() {
  // 20 bytes: the SYSTEMTIME (eight u16 fields), then the u32 tick count.
  u8 abTime[20];
  SYSTEMTIME time;
  GetSystemTime(&time);
  static_assert(sizeof time == 16, "SYSTEMTIME is eight 16-bit fields");
  memcpy(abTime, &time, 16);
  u32 dwTicks = timeGetTime();
  memcpy(abTime + 16, &dwTicks, 4);
  std::unique_ptr<CHash::IAlgorithm> sha(CHash::Create(CHash::SHA256));
  Check(sha != nullptr);
  sha->Update(abTime, sizeof abTime);
  u8 abDigest[32];
  sha->GetDigest(abDigest, sizeof abDigest);
  CHash::ToHex(abDigest, sizeof abDigest, m_szSeed, sizeof m_szSeed, 1);
  m_dwCounter = 1;
}

CPath CUniqueName::Next() {
  for (;;) {
    if (m_dwCounter > kSeedDigits) Reseed();
    std::string name(m_szSeed, m_dwCounter);
    ++m_dwCounter;
    if (m_pszExt != nullptr) {
      if (m_pszExt[0] != '.') name += '.';
      name += m_pszExt;
    }
    CPath candidate(m_pathFolder);
    // An extension that the path refuses would leave the folder itself as the candidate.
    Check(candidate.Append(name.c_str()) == 0);
    Check(candidate.GetLength() <= kMaxPathBytes);
    if (GetFileAttributesA(candidate.GetText()) == INVALID_FILE_ATTRIBUTES) return candidate;
  }
}

int MakeUniquePath(CPath* out, const char* extension, const char* folder) {
  try {
    CUniqueName names(folder, extension);
    *out = names.Next();
    return 0;
  } catch (...) {
    return 1;
  }
}

int CreateUniqueFolder(CPath* out, const char* folder) {
  try {
    CUniqueName names(folder, nullptr);
    for (u32 dwFailures = 0; dwFailures < kMaxCreateFailures; ++dwFailures) {
      CPath candidate = names.Next();
      if (CreateDirectoryA(candidate.GetText(), nullptr)) {
        *out = candidate;
        return 0;
      }
    }
    return 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace ugbm
