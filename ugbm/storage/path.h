// A normalised path: its separator, its text and where its components begin in the text.
//
// A text is parsed once: both '\' and '/' separate components on input, "." and ".." are
// resolved, a trailing separator is dropped, and the components are joined again with the path's
// own separator. Double-byte characters are stepped over whole, so a trail byte 0x5C is never a
// separator. Components compare without case (CNoCaseString); the text keeps its own case.
// Invariants: the text is the components joined by the separator; no component is empty, "." or
// "..", and none contains a separator; the text is empty exactly when there are no components.
// A value type; a const object may be read from several threads.
#pragma once

#include <vector>

#include "ugbm/storage/no_case_string.h"
#include "ugbm/types.h"

namespace ugbm {

class CPath {
public:
  // The separator is '\' or '/'; any other value gives '\'. A refused text gives the empty path.
  explicit CPath(const char* text = nullptr, char separator = '\\');
  CPath(const CPath& other);
  CPath& operator=(const CPath& other);
  CPath(CPath&& other) noexcept;
  CPath& operator=(CPath&& other) noexcept;
  // Set, with the result dropped.
  CPath& operator=(const char* text);

  // Parses and normalises text. 0 done (null and "" give the empty path); 1 refused: two
  // separators in a row, or a ".." that climbs above the first component; 2 refused: the text
  // begins with a separator. A refused text leaves the path as it was.
  int Set(const char* text);
  // Set with text + separator + name (with name alone on the empty path), so a ".." in name
  // removes a component of the path. Answers the result of Set.
  int Append(const char* name);
  // Append, with the result dropped.
  CPath& operator/=(const char* name);
  // A copy with name appended; equal to this path when Append refuses.
  CPath operator/(const char* name) const;

  // The text, NUL-terminated; "" for the empty path.
  const char* GetText() const { return m_strText.c_str(); }
  u32 GetLength() const { return static_cast<u32>(m_strText.size()); }
  bool IsEmpty() const { return m_vecStarts.empty(); }
  u32 GetComponentCount() const { return static_cast<u32>(m_vecStarts.size()); }
  // REQUIRES: index < GetComponentCount().
  CNoCaseString GetComponent(u32 index) const {
    return m_strText.substr(m_vecStarts[index], ComponentLength(index));
  }

  // The number of leading components equal (without case) in both paths.
  u32 CountCommonComponents(const CPath& other) const;
  // True when other lies strictly below this path; the empty path is an ancestor of every
  // non-empty path, and no path of itself.
  bool IsAncestorOf(const CPath& other) const;
  // The way from this path to target: one ".." plus separator per component of this path past
  // the common ones, then target's remaining components.
  CNoCaseString GetRelativePath(const CPath& target) const;
  // count components from first on (cut at the last one), joined; "" when first is past the
  // last component or count is 0.
  CNoCaseString GetSubPath(u32 first, u32 count) const;
  CNoCaseString GetLeading(u32 count) const { return GetSubPath(0, count); }
  // Drive and directory of the text, up to and including the last separator ("C:" for a bare
  // drive, "" for a single component without drive).
  CNoCaseString GetFolderPart() const;
  // The last component; its name without the extension; the extension with its dot.
  CNoCaseString GetNamePart() const;
  CNoCaseString GetBaseName() const;
  CNoCaseString GetExtension() const;

  // The texts ordered as CNoCaseStrings.
  bool operator<(const CPath& other) const;

private:
  // Set with text + separator + name, the way Append is defined.
  int SetJoined(const char* name);
  // REQUIRES: index < GetComponentCount().
  size_t ComponentLength(u32 index) const {
    const size_t end =
        index + 1 < m_vecStarts.size() ? m_vecStarts[index + 1] - 1 : m_strText.size();
    return end - m_vecStarts[index];
  }
  // Components [first, end) joined by separator.
  CNoCaseString Join(u32 first, u32 end, const char* separator) const;

  char m_szSeparator[2];  // the separator and a NUL: the string that joins components
  CNoCaseString m_strText;
  // Where each component begins in m_strText; each ends at the separator before the next one's
  // start, the last at the text's end. Copying a path thus copies two flat arrays.
  std::vector<u32> m_vecStarts;
};

}  // namespace ugbm
