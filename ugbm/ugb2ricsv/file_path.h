// The export tool's own path value: the folder it was started from, joined with the names of the
// database folder and of the output folder.
#pragma once

#include <string>
#include <vector>

#include "platform/gls/gls.h"

namespace ugbm {

// Character traits that compare bytes through the C runtime's toupper in the "C" locale: the
// letters 'a'..'z' fold to upper case, every other byte compares as itself, taken as a signed
// 8-bit value. The byte is handed to toupper as an unsigned char, the only values it takes
// besides EOF. Storing and copying keep the bytes unchanged.
struct CIStringTraits : public std::char_traits<char> {
  static char Upper(char c);
  static bool eq(char a, char b) { return Upper(a) == Upper(b); }
  static bool lt(char a, char b) {
    return static_cast<signed char>(Upper(a)) < static_cast<signed char>(Upper(b));
  }
  // At the first of n bytes where eq fails, -1 when lt holds and 1 otherwise; 0 when all match.
  static int compare(const char* s1, const char* s2, size_t n);
  static const char* find(const char* s, size_t n, const char& c);
};

typedef std::basic_string<char, CIStringTraits> CIString;

// A normalised path: its separator, its text and its components. Both '\' and '/' separate on
// input, "." and ".." are resolved, a trailing separator is dropped, and the components are
// joined again with the path's own separator; double-byte characters are stepped over whole.
// The first component of an absolute path is the drive ("C:") or, for a network path, the host
// name with its two leading backslashes ("\\srv").
// Invariant: the text is the components joined by the separator; the empty path has no
// components and the empty text. A value; one thread at a time.
class CFilePath {
public:
  // The separator is '\' or '/'; any other value gives '\'. A refused text gives the empty path.
  explicit CFilePath(const char* text = nullptr, char separator = '\\');
  CFilePath(const CFilePath& other);
  CFilePath& operator=(const CFilePath& other);

  // Parses and normalises text. 0 done (null and "" give the empty path); 1 refused: an empty
  // component (separators in a row, other than the two backslashes that begin a network path)
  // or a ".." that climbs above the first component (or folds a network path's host away);
  // 3 refused: the text begins with exactly one separator. A refused text leaves the path as it
  // was.
  int Set(const char* text);
  // Set with text + separator + name (name alone on the empty path). Answers Set's result.
  int Append(const char* name);
  // Append; a refusal leaves the path unchanged and is not reported.
  CFilePath& operator/=(const char* name);
  // A copy with operator/= applied.
  CFilePath operator/(const char* name) const;

  // The text, NUL-terminated; "" for the empty path.
  const char* GetText() const { return m_strText.c_str(); }
  GlsString ToString() const { return GlsString(m_strText.c_str()); }
  bool IsEmpty() const { return m_vecComponents.empty(); }
  const std::vector<CIString>& GetComponents() const { return m_vecComponents; }
  // The separator as a one-character C string.
  const char* GetSeparator() const { return &m_chSeparator; }

private:
  char m_chSeparator;
  char m_chSeparatorEnd;  // 0, so that &m_chSeparator is a one-character C string
  CIString m_strText;
  std::vector<CIString> m_vecComponents;
};

}  // namespace ugbm
