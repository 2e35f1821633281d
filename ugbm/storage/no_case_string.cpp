/*
 * Compares and searches counted bytes through the folding eq and lt, so a zero byte is an ordinary
 * byte and never ends a string.
 */
#include "ugbm/storage/no_case_string.h"

namespace ugbm {

int CNoCaseTraits::compare(const char* s1, const char* s2, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!eq(s1[i], s2[i])) return lt(s1[i], s2[i]) ? -1 : 1;
  }
  return 0;
}

const char* CNoCaseTraits::find(const char* s, size_t n, const char& c) {
  for (size_t i = 0; i < n; ++i) {
    if (eq(s[i], c)) return s + i;
  }
  return nullptr;
}

int CompareNoCase(const char* s1, size_t n1, const char* s2, size_t n2) {
  int result = CNoCaseTraits::compare(s1, s2, n1 < n2 ? n1 : n2);
  if (result != 0) return result;
  // Reached when the shorter string matches the other's start: "AB" against "abc" gives -1.
  if (n1 == n2) return 0;
  return n1 < n2 ? -1 : 1;
}

}  // namespace ugbm
