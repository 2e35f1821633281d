#include "ugbm/ugb2ricsv/file_path.h"

#include <ctype.h>
#include <string.h>

#include <deque>

#include "platform/win32/win32.h"

namespace ugbm {

char CIStringTraits::Upper(char c) {
  return static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

int CIStringTraits::compare(const char* s1, const char* s2, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!eq(s1[i], s2[i])) return lt(s1[i], s2[i]) ? -1 : 1;
  }
  return 0;
}

const char* CIStringTraits::find(const char* s, size_t n, const char& c) {
  for (size_t i = 0; i < n; ++i) {
    if (eq(s[i], c)) return s + i;
  }
  return nullptr;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the last character of the text is a separator; the walk steps over double-byte
// characters whole, so the trail byte of one is never taken for a separator.
bool EndsWithSeparator(const char* text, int length) {
  int last = -1;  // start of the last character
  for (int i = 0; i < length; ++i) {
    last = i;
    if (IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < length) ++i;
  }
  return last >= 0 && last == length - 1 && IsSeparator(text[last]);
}

}  // namespace

CFilePath::CFilePath(const char* text, char separator)
    : m_chSeparator(IsSeparator(separator) ? separator : '\\'), m_chSeparatorEnd(0) {
  Set(text);
}

CFilePath::CFilePath(const CFilePath& other)
    : m_chSeparator(other.m_chSeparator),
      m_chSeparatorEnd(0),
      m_strText(other.m_strText),
      m_vecComponents(other.m_vecComponents) {}

CFilePath& CFilePath::operator=(const CFilePath& other) {
  m_chSeparator = other.m_chSeparator;
  m_strText = other.m_strText;
  m_vecComponents = other.m_vecComponents;
  return *this;
}

int CFilePath::Set(const char* text) {
  if (!text || !*text) {
    m_strText.clear();
    m_vecComponents.clear();
    return 0;
  }
  if (IsSeparator(text[0]) && !IsSeparator(text[1])) return 3;

  GlsString work(text);
  if (EndsWithSeparator(work, work.GetLength())) work = work.Left(work.GetLength() - 1);

  // Components are taken from the end; a ".." cancels the next component to its left.
  std::deque<CIString> kept;
  int pending = 0;
  for (;;) {
    const char* name = work.GetFileName();
    size_t length = strlen(name);
    if (length == 0) return 1;
    CIString component(name, length);
    bool keptThis = false;
    if (component == ".") {
    } else if (component == "..") {
      ++pending;
    } else if (pending > 0) {
      --pending;
    } else {
      kept.push_front(component);
      keptThis = true;
    }
    if (static_cast<size_t>(work.GetLength()) == length) break;
    work = work.GetDirectory();
    if (work == "\\\\") {
      // A network path: the host name carries the two backslashes. A host folded away by ".."
      // leaves no sound path.
      if (!keptThis) return 1;
      kept.front().insert(0, "\\\\");
      break;
    }
    work = work.Left(work.GetLength() - 1);
  }
  if (pending > 0) return 1;

  CIString joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += m_chSeparator;
    joined += kept[i];
  }
  m_strText = joined;
  m_vecComponents.assign(kept.begin(), kept.end());
  return 0;
}

int CFilePath::Append(const char* name) {
  if (m_strText.empty()) return Set(name);
  CIString joined = m_strText;
  joined += m_chSeparator;
  if (name) joined += name;
  return Set(joined.c_str());
}

CFilePath& CFilePath::operator/=(const char* name) {
  Append(name);
  return *this;
}

CFilePath CFilePath::operator/(const char* name) const {
  CFilePath copy(*this);
  copy /= name;
  return copy;
}

}  // namespace ugbm
