#include "ugbm/storage/path.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "platform/win32/win32.h"

namespace ugbm {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// No code page has a lead byte below 0x80, so the common ASCII byte costs no call.
bool IsLeadByte(char c) {
  return static_cast<BYTE>(c) >= 0x80 && IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE;
}

// A text split the way the C runtime splits a path into drive, directory, file name and
// extension, stepping over double-byte characters: [0, cchDrive) is the drive ("X:" or
// nothing), [cchDrive, ichName) the directory with its last separator, [ichName, ichExtension)
// the file name and [ichExtension, end) the extension from its last dot.
struct CSplitText {
  size_t cchDrive;
  size_t ichName;
  size_t ichExtension;
};

CSplitText SplitText(const char* text, size_t length) {
  CSplitText split;
  split.cchDrive = (length >= 2 && text[1] == ':') ? 2 : 0;
  size_t ichLastSeparator = length;
  size_t ichLastDot = length;
  for (size_t i = split.cchDrive; i < length; ++i) {
    if (IsSeparator(text[i])) {
      ichLastSeparator = i;
      ichLastDot = length;
    } else if (text[i] == '.') {
      ichLastDot = i;
    }
    if (IsLeadByte(text[i])) ++i;
  }
  split.ichName = ichLastSeparator == length ? split.cchDrive : ichLastSeparator + 1;
  split.ichExtension = ichLastDot == length ? length : ichLastDot;
  return split;
}

}  // namespace

CPath::CPath(const char* text, char separator) {
  m_szSeparator[0] = separator == '/' ? '/' : '\\';
  m_szSeparator[1] = 0;
  Set(text);
}

CPath::CPath(const CPath& other) : m_strText(other.m_strText), m_vecStarts(other.m_vecStarts) {
  memcpy(m_szSeparator, other.m_szSeparator, sizeof m_szSeparator);
}

CPath& CPath::operator=(const CPath& other) {
  if (this != &other) {
    memcpy(m_szSeparator, other.m_szSeparator, sizeof m_szSeparator);
    m_strText = other.m_strText;
    m_vecStarts = other.m_vecStarts;
  }
  return *this;
}

// A moved-from path is left empty, so that it keeps the invariants.
CPath::CPath(CPath&& other) noexcept
    : m_strText(std::move(other.m_strText)), m_vecStarts(std::move(other.m_vecStarts)) {
  memcpy(m_szSeparator, other.m_szSeparator, sizeof m_szSeparator);
  other.m_strText.clear();
  other.m_vecStarts.clear();
}

CPath& CPath::operator=(CPath&& other) noexcept {
  if (this != &other) {
    memcpy(m_szSeparator, other.m_szSeparator, sizeof m_szSeparator);
    m_strText = std::move(other.m_strText);
    m_vecStarts = std::move(other.m_vecStarts);
    other.m_strText.clear();
    other.m_vecStarts.clear();
  }
  return *this;
}

CPath& CPath::operator=(const char* text) {
  Set(text);
  return *this;
}

int CPath::Set(const char* text) {
  if (text == nullptr || text[0] == 0) {
    m_strText.clear();
    m_vecStarts.clear();
    return 0;
  }
  if (IsSeparator(text[0])) return 2;

  // Separators: refuse two in a row, drop one at the end. A trail byte is never a separator.
  const size_t length = strlen(text);
  size_t end = length;
  bool previousWasSeparator = false;
  for (size_t i = 0; i < length; ++i) {
    if (IsSeparator(text[i])) {
      if (previousWasSeparator) return 1;
      if (i + 1 == length) {
        end = i;
        break;
      }
      previousWasSeparator = true;
    } else {
      previousWasSeparator = false;
    }
    if (IsLeadByte(text[i])) ++i;
  }

  // Components from the first to the last, resolving "." and ".." on the way. A drive ("X:")
  // is a component of its own, with or without a separator after it (the system never builds one
  // without).
  std::vector<std::pair<const char*, size_t>> kept;
  auto take = [&kept](const char* component, size_t count) {
    if (count == 1 && component[0] == '.') return true;
    if (count == 2 && component[0] == '.' && component[1] == '.') {
      if (kept.empty()) return false;
      kept.pop_back();
      return true;
    }
    kept.emplace_back(component, count);
    return true;
  };
  size_t ichComponent = 0;
  if (end >= 2 && text[1] == ':') {
    take(text, 2);
    ichComponent = 2;
    if (ichComponent < end && IsSeparator(text[ichComponent])) ++ichComponent;
  }
  for (size_t i = ichComponent; ichComponent < end;) {
    if (i == end || IsSeparator(text[i])) {
      if (!take(text + ichComponent, i - ichComponent)) return 1;
      ichComponent = i + 1;
      i = ichComponent;
    } else {
      i = std::min(i + (IsLeadByte(text[i]) ? 2 : 1), end);
    }
  }

  size_t cchText = kept.empty() ? 0 : kept.size() - 1;
  for (const auto& component : kept) cchText += component.second;
  CNoCaseString joined;
  joined.reserve(cchText);
  std::vector<u32> starts;
  starts.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) joined += m_szSeparator;
    starts.push_back(static_cast<u32>(joined.size()));
    joined.append(kept[i].first, kept[i].second);
  }
  m_vecStarts.swap(starts);
  m_strText.swap(joined);
  return 0;
}

// Parsing the joined text again would keep this path's components as they are and add the
// name's, unless the name holds "." or "..", begins with a separator or holds two in a row, or
// the last component ends in a lead byte that would take the separator as its trail: only those
// texts are parsed again whole. The name's components are split as Set splits them.
int CPath::Append(const char* name) {
  if (m_strText.empty()) return Set(name);
  const char* last = m_strText.data() + m_vecStarts.back();
  const size_t cchLast = ComponentLength(GetComponentCount() - 1);
  for (size_t i = 0; i < cchLast; i += IsLeadByte(last[i]) ? 2 : 1) {
    if (i + 1 == cchLast && IsLeadByte(last[i])) return SetJoined(name);
  }
  if (name == nullptr) return 0;
  const size_t length = strlen(name);
  size_t nAdded = 0, cchAdded = 0;
  auto plain = [](const char* component, size_t count) {
    return count != 0 &&
           !(component[0] == '.' && (count == 1 || (count == 2 && component[1] == '.')));
  };
  for (size_t i = 0, ichComponent = 0; ichComponent < length;) {
    if (i == length || IsSeparator(name[i])) {
      if (!plain(name + ichComponent, i - ichComponent)) return SetJoined(name);
      ++nAdded;
      cchAdded += 1 + i - ichComponent;
      ichComponent = i + 1;
      i = ichComponent;
    } else {
      i = std::min(i + (IsLeadByte(name[i]) ? 2 : 1), length);
    }
  }
  const size_t cchOld = m_strText.size(), nOld = m_vecStarts.size();
  try {
    m_strText.reserve(cchOld + cchAdded);
    m_vecStarts.reserve(nOld + nAdded);
    for (size_t i = 0, ichComponent = 0; ichComponent < length;) {
      if (i == length || IsSeparator(name[i])) {
        m_strText += m_szSeparator;
        m_vecStarts.push_back(static_cast<u32>(m_strText.size()));
        m_strText.append(name + ichComponent, i - ichComponent);
        ichComponent = i + 1;
        i = ichComponent;
      } else {
        i = std::min(i + (IsLeadByte(name[i]) ? 2 : 1), length);
      }
    }
  } catch (...) {
    m_strText.resize(cchOld);
    m_vecStarts.resize(nOld);
    throw;
  }
  return 0;
}

int CPath::SetJoined(const char* name) {
  CNoCaseString joined = m_strText + m_szSeparator;
  if (name) joined += name;
  return Set(joined.c_str());
}

CPath& CPath::operator/=(const char* name) {
  Append(name);
  return *this;
}

// The copy is made with room for the name's components and text, so that Append does not move
// them all again.
CPath CPath::operator/(const char* name) const {
  CPath result;
  memcpy(result.m_szSeparator, m_szSeparator, sizeof m_szSeparator);
  size_t nNameComponents = 1, cchName = 0;
  if (name != nullptr) {
    cchName = strlen(name);
    for (size_t i = 0; i < cchName; ++i)
      if (IsSeparator(name[i])) ++nNameComponents;
  }
  result.m_strText.reserve(m_strText.size() + 1 + cchName);
  result.m_strText = m_strText;
  result.m_vecStarts.reserve(m_vecStarts.size() + nNameComponents);
  result.m_vecStarts.assign(m_vecStarts.begin(), m_vecStarts.end());
  result.Append(name);
  return result;
}

u32 CPath::CountCommonComponents(const CPath& other) const {
  const u32 limit = std::min(GetComponentCount(), other.GetComponentCount());
  u32 count = 0;
  while (count < limit) {
    const size_t length = ComponentLength(count);
    if (length != other.ComponentLength(count) ||
        CNoCaseTraits::compare(m_strText.data() + m_vecStarts[count],
                               other.m_strText.data() + other.m_vecStarts[count], length) != 0)
      break;
    ++count;
  }
  return count;
}

bool CPath::IsAncestorOf(const CPath& other) const {
  return GetComponentCount() < other.GetComponentCount() &&
         CountCommonComponents(other) == GetComponentCount();
}

CNoCaseString CPath::GetRelativePath(const CPath& target) const {
  u32 common = CountCommonComponents(target);
  CNoCaseString result;
  for (u32 i = common; i < GetComponentCount(); ++i) {
    result += "..";
    result += m_szSeparator;
  }
  result += target.Join(common, target.GetComponentCount(), m_szSeparator);
  return result;
}

CNoCaseString CPath::GetSubPath(u32 first, u32 count) const {
  if (first >= GetComponentCount() || count == 0) return CNoCaseString();
  u32 end = count > GetComponentCount() - first ? GetComponentCount() : first + count;
  return Join(first, end, m_szSeparator);
}

CNoCaseString CPath::Join(u32 first, u32 end, const char* separator) const {
  CNoCaseString text;
  for (u32 i = first; i < end; ++i) {
    if (i != first) text += separator;
    text.append(m_strText, m_vecStarts[i], ComponentLength(i));
  }
  return text;
}

CNoCaseString CPath::GetFolderPart() const {
  CSplitText split = SplitText(m_strText.data(), m_strText.size());
  return m_strText.substr(0, split.ichName);
}

CNoCaseString CPath::GetNamePart() const {
  CSplitText split = SplitText(m_strText.data(), m_strText.size());
  return m_strText.substr(split.ichName);
}

CNoCaseString CPath::GetBaseName() const {
  CSplitText split = SplitText(m_strText.data(), m_strText.size());
  return m_strText.substr(split.ichName, split.ichExtension - split.ichName);
}

CNoCaseString CPath::GetExtension() const {
  CSplitText split = SplitText(m_strText.data(), m_strText.size());
  return m_strText.substr(split.ichExtension);
}

bool CPath::operator<(const CPath& other) const {
  return CompareNoCase(m_strText, other.m_strText) < 0;
}

}  // namespace ugbm
