#include "ugbm/storage/path.h"

#include <string.h>

#include <algorithm>

#include "platform/win32/win32.h"

namespace ugbm {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLeadByte(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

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

CNoCaseString Join(const std::vector<CNoCaseString>& components, size_t first, size_t end,
                   const char* separator) {
  CNoCaseString text;
  for (size_t i = first; i < end; ++i) {
    if (i != first) text += separator;
    text += components[i];
  }
  return text;
}

}  // namespace

CPath::CPath(const char* text, char separator) {
  m_szSeparator[0] = separator == '/' ? '/' : '\\';
  m_szSeparator[1] = 0;
  Set(text);
}

CPath::CPath(const CPath& other)
    : m_strText(other.m_strText), m_vecComponents(other.m_vecComponents) {
  memcpy(m_szSeparator, other.m_szSeparator, sizeof m_szSeparator);
}

CPath& CPath::operator=(const CPath& other) {
  if (this != &other) {
    memcpy(m_szSeparator, other.m_szSeparator, sizeof m_szSeparator);
    m_strText = other.m_strText;
    m_vecComponents = other.m_vecComponents;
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
    m_vecComponents.clear();
    return 0;
  }
  if (IsSeparator(text[0])) return 2;

  // Separators: refuse two in a row, drop one at the end. A trail byte is never a separator.
  CNoCaseString work(text);
  bool previousWasSeparator = false;
  for (size_t i = 0; i < work.size(); ++i) {
    if (IsSeparator(work[i])) {
      if (previousWasSeparator) return 1;
      if (i + 1 == work.size()) {
        work.resize(i);
        break;
      }
      previousWasSeparator = true;
    } else {
      previousWasSeparator = false;
    }
    if (IsLeadByte(work[i])) ++i;
  }

  // Components from the last to the first, resolving "." and "..".
  std::vector<CNoCaseString> kept;
  u32 pendingUp = 0;
  for (;;) {
    CSplitText split = SplitText(work.data(), work.size());
    size_t ichComponent = split.ichName < work.size() ? split.ichName : 0;  // a bare drive
    CNoCaseString component = work.substr(ichComponent);
    if (component == ".") {
    } else if (component == "..") {
      ++pendingUp;
    } else if (pendingUp > 0) {
      --pendingUp;
    } else {
      kept.push_back(component);
    }
    if (ichComponent == 0) break;
    // Cut before the separator in front of the component; a drive without separator (which the
    // system never builds) stays as a component of its own.
    work.resize(ichComponent > split.cchDrive ? ichComponent - 1 : ichComponent);
  }
  if (pendingUp > 0) return 1;

  m_vecComponents.assign(kept.rbegin(), kept.rend());
  m_strText = Join(m_vecComponents, 0, m_vecComponents.size(), m_szSeparator);
  return 0;
}

int CPath::Append(const char* name) {
  if (m_strText.empty()) return Set(name);
  CNoCaseString joined = m_strText + m_szSeparator;
  if (name) joined += name;
  return Set(joined.c_str());
}

CPath& CPath::operator/=(const char* name) {
  Append(name);
  return *this;
}

CPath CPath::operator/(const char* name) const {
  CPath result(*this);
  result.Append(name);
  return result;
}

u32 CPath::CountCommonComponents(const CPath& other) const {
  size_t limit = std::min(m_vecComponents.size(), other.m_vecComponents.size());
  size_t count = 0;
  while (count < limit && m_vecComponents[count] == other.m_vecComponents[count]) ++count;
  return static_cast<u32>(count);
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
  result += Join(target.m_vecComponents, common, target.m_vecComponents.size(), m_szSeparator);
  return result;
}

CNoCaseString CPath::GetSubPath(u32 first, u32 count) const {
  if (first >= GetComponentCount() || count == 0) return CNoCaseString();
  u32 end = count > GetComponentCount() - first ? GetComponentCount() : first + count;
  return Join(m_vecComponents, first, end, m_szSeparator);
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
