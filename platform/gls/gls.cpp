/*
 * Puts the heap functions on the C runtime's allocator and builds the byte string on them. A
 * string's storage changes through Assign and Append, which keep the pointer null exactly when the
 * length is 0. The constructors set that empty state first, because Assign frees whatever the
 * pointer holds. Left, GetDirectory and FromInteger leave their input alone and fill a new string.
 */
#include "platform/gls/gls.h"

#include "platform/win32/win32.h"

#include <new>
#include <string>
#include <stdlib.h>
#include <string.h>

extern "C" {

void glsInitializeLibrary(void) { timeBeginPeriod(1); }

void glsCloseLibrary(void) { timeEndPeriod(1); }

// malloc(0) may return null, which a caller would take for failure, so an empty request asks for
// one byte.
void* GlsHeapAllocate(size_t size) { return malloc(size ? size : 1); }

void* GlsHeapReallocate(void* block, size_t size) { return realloc(block, size ? size : 1); }

void GlsHeapFree(void* block) { free(block); }

}  // extern "C"

GlsString::GlsString(const char* text) : m_pszText(nullptr), m_nLength(0) {
  if (text) Assign(text, (int)strlen(text));
}

GlsString::GlsString(const GlsString& other) : m_pszText(nullptr), m_nLength(0) {
  Assign(other.m_pszText, other.m_nLength);
}

GlsString& GlsString::operator=(const GlsString& other) {
  if (this != &other) Assign(other.m_pszText, other.m_nLength);
  return *this;
}

GlsString& GlsString::operator=(const char* text) {
  // Null text goes in with length 0, so Assign empties the string without reading the pointer.
  Assign(text, text ? (int)strlen(text) : 0);
  return *this;
}

GlsString::~GlsString() { GlsHeapFree(m_pszText); }

GlsString& GlsString::operator+=(const GlsString& other) {
  Append(other.m_pszText, other.m_nLength);
  return *this;
}

GlsString& GlsString::operator+=(const char* text) {
  if (text) Append(text, (int)strlen(text));
  return *this;
}

GlsString GlsString::Left(int n) const {
  GlsString left;
  left.Assign(m_pszText, n < 1 ? 0 : n < m_nLength ? n : m_nLength);
  return left;
}

bool GlsString::operator==(const char* text) const {
  if (!text) return m_nLength == 0;
  // The lengths are compared first, so memcmp stays within both texts; "" stands in for the null
  // pointer of an empty string.
  return strlen(text) == (size_t)m_nLength && memcmp(text, m_pszText ? m_pszText : "", m_nLength) == 0;
}

// Scans from the front, since only the bytes before it tell whether a byte is the second half of a
// character. For "a\b/c" the result is 4.
int GlsString::NameOffset() const {
  int offset = 0;
  for (int i = 0; i < m_nLength; ++i) {
    // The extra step passes over a second byte that may have the value of '\'. A lead byte at the
    // very end has no partner, so the bound keeps the scan inside the text.
    if (IsDBCSLeadByte((BYTE)m_pszText[i]) && i + 1 < m_nLength) ++i;
    else if (m_pszText[i] == '\\' || m_pszText[i] == '/') offset = i + 1;
  }
  return offset;
}

GlsString GlsString::GetDirectory() const { return Left(NameOffset()); }

const char* GlsString::GetFileName() const { return m_pszText ? m_pszText + NameOffset() : ""; }

GlsString GlsString::FromInteger(int value, int width) {
  char digits[16];
  int count = 0;
  // Negating in unsigned arithmetic keeps the lowest int defined: -2147483648 gives 2147483648.
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  // Digits are stored lowest first; the body runs once even for 0, which yields "0".
  do {
    digits[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  bool negative = value < 0;
  // Width above 0 fixes the number of digits: padded with zeros, or cut to the low-order ones.
  int shown = width > 0 ? width - (negative ? 1 : 0) : count;
  std::string text(negative ? "-" : "");
  // Positions past the stored digits become zeros: -5 in width 3 gives "-05", while 123 in width 2
  // gives "23".
  for (int i = shown - 1; i >= 0; --i) text.push_back(i < count ? digits[i] : '0');
  GlsString result;
  result.Assign(text.data(), (int)text.size());
  return result;
}

void GlsString::Assign(const char* bytes, int length) {
  if (length == 0) {
    GlsHeapFree(m_pszText);
    m_pszText = nullptr;
    m_nLength = 0;
    return;
  }
  char* text = (char*)GlsHeapAllocate((size_t)length + 1);
  // Thrown before any member changes, so the string keeps its old text.
  if (!text) throw std::bad_alloc();
  memcpy(text, bytes, length);
  text[length] = '\0';
  GlsHeapFree(m_pszText);
  m_pszText = text;
  m_nLength = length;
}

// Both build the new text in new storage before the old is freed, so the bytes may be this
// string's own.
void GlsString::Append(const char* bytes, int length) {
  if (length == 0) return;
  int total = m_nLength + length;
  char* text = (char*)GlsHeapAllocate((size_t)total + 1);
  if (!text) throw std::bad_alloc();
  if (m_nLength) memcpy(text, m_pszText, m_nLength);
  memcpy(text + m_nLength, bytes, length);
  text[total] = '\0';
  GlsHeapFree(m_pszText);
  m_pszText = text;
  m_nLength = total;
}
