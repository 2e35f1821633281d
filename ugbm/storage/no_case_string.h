// The library's byte string whose comparisons ignore the case of the ASCII letters.
//
// Only the character comparisons differ from an ordinary std::string: each byte 'a'..'z' is folded
// to 'A'..'Z' (every other byte, trail bytes of double-byte characters included, stays as it is),
// and the folded bytes compare as signed 8-bit values, so 0x80..0xFF come before every ASCII byte.
// Stored bytes are never converted. Equality, ordering and searching all go through these traits,
// and stored B+ trees of the no-case key order depend on exactly this order.
#pragma once

#include <stddef.h>

#include <string>

namespace ugbm {

struct CNoCaseTraits : public std::char_traits<char> {
  static char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }
  static bool eq(char a, char b) { return Fold(a) == Fold(b); }
  static bool lt(char a, char b) {
    return static_cast<signed char>(Fold(a)) < static_cast<signed char>(Fold(b));
  }
  // -1, 0 or 1 for the first n bytes.
  static int compare(const char* s1, const char* s2, size_t n);
  static const char* find(const char* s, size_t n, const char& c);
};

typedef std::basic_string<char, CNoCaseTraits> CNoCaseString;

// Orders two strings: over the shorter length byte by byte, then the shorter one first.
// Answers exactly -1, 0 or 1.
int CompareNoCase(const char* s1, size_t n1, const char* s2, size_t n2);
inline int CompareNoCase(const CNoCaseString& s1, const CNoCaseString& s2) {
  return CompareNoCase(s1.data(), s1.size(), s2.data(), s2.size());
}

}  // namespace ugbm
