/*
 * Decodes code page 932 to UTF-16 and splits paths without mistaking the second byte of a
 * double-byte character for a separator. The first conversion builds a table of all one- and
 * two-byte sequences with iconv; later conversions only look entries up. IsLead decides, for the
 * table, the decoder and the path splitter alike, where a double-byte character starts.
 */
#include "platform/win32/posix/text.h"

#include "platform/win32/posix/handle.h"

#include <iconv.h>
#include <string.h>

namespace {

const char16_t kNoCharacter = 0x30FB;  // what a sequence that is no character becomes

// The gap between the ranges, 0xA0 to 0xDF, is left to single bytes, among them the half-width
// katakana.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The decoding of code page 932, built once from the C library's converter. A zero entry is no
// character (except for the byte 0 itself).
struct CCodePage932 {
  char16_t m_single[256];
  // Rows of bytes that are not lead bytes stay zero. The table takes 256 * 256 * 2 bytes, 128 KiB.
  char16_t m_double[256][256];  // by lead byte, then trail byte
  bool m_singleValid[256];

  CCodePage932() {
    memset(m_single, 0, sizeof m_single);
    memset(m_double, 0, sizeof m_double);
    memset(m_singleValid, 0, sizeof m_singleValid);
    // When the converter cannot be opened, Convert refuses everything: ASCII and the fixed entries
    // below still decode, and double-byte sequences count as no character.
    iconv_t converter = iconv_open("UTF-16LE", "CP932");
    for (int b = 0; b < 256; ++b) {
      if (IsLead(static_cast<unsigned char>(b))) continue;
      unsigned char bytes[1] = {static_cast<unsigned char>(b)};
      m_singleValid[b] = b < 0x80 || Convert(converter, bytes, 1, &m_single[b]);
      // ASCII maps to itself without asking the converter, so 0x5C is surely a backslash.
      if (b < 0x80) m_single[b] = static_cast<char16_t>(b);
    }
    // Bytes the converter has no character for, which the code page maps all the same; only
    // 0x80 of them counts as a valid character.
    m_single[0x80] = 0x0080;
    m_singleValid[0x80] = true;
    // Validity is not set here, so a lenient conversion yields U+F8F0 for 0xA0, while
    // MB_ERR_INVALID_CHARS can still refuse the byte.
    m_single[0xA0] = 0xF8F0;
    m_single[0xFD] = 0xF8F1;
    m_single[0xFE] = 0xF8F2;
    m_single[0xFF] = 0xF8F3;
    for (int lead = 0; lead < 256; ++lead) {
      if (!IsLead(static_cast<unsigned char>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        unsigned char bytes[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
        Convert(converter, bytes, 2, &m_double[lead][trail]);
      }
    }
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  }

  static bool Convert(iconv_t converter, unsigned char* bytes, size_t length, char16_t* out) {
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // Returns the converter to its initial state, so a sequence that failed before cannot affect
    // this one.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(bytes);
    unsigned char utf16[8];
    char* to = reinterpret_cast<char*>(utf16);
    size_t inLeft = length, outLeft = sizeof utf16;
    // Accepts only input consumed whole that gives exactly one UTF-16 unit (2 bytes), as a table
    // entry has room for no more.
    if (iconv(converter, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
        sizeof utf16 - outLeft != 2)
      return false;
    *out = static_cast<char16_t>(utf16[0] | (utf16[1] << 8));
    return *out != 0;
  }
};

const CCodePage932& CodePage932() {
  // Never deleted, so text can still be decoded while static objects are being destroyed at exit.
  static const CCodePage932* s_pTable = new CCodePage932;
  return *s_pTable;
}

// Copies [begin, end) to out (when given), cut to size - 1 bytes and terminated.
void CopyPart(const char* begin, const char* end, char* out, size_t size) {
  if (!out) return;
  size_t length = static_cast<size_t>(end - begin);
  // REQUIRES: size is at least 1, since size - 1 would wrap at 0.
  if (length > size - 1) length = size - 1;
  memcpy(out, begin, length);
  out[length] = '\0';
}

}  // namespace

extern "C" {

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) { return IsLead(TestChar) ? TRUE : FALSE; }

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                               int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
  if ((CodePage != CP_ACP && CodePage != 932) || !lpMultiByteStr || cbMultiByte == 0 ||
      cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr))
    return posix::FailWith(ERROR_INVALID_PARAMETER, 0);
  const CCodePage932& table = CodePage932();
  const unsigned char* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  size_t length = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  int count = 0;
  // One pass serves both counting and writing. The bytes 41 83 41 00, passed with length -1, give
  // U+0041, U+30A2 and U+0000, so the answer is 3.
  for (size_t i = 0; i < length;) {
    unsigned char c = text[i];
    char16_t wide;
    bool valid;
    if (IsLead(c) && i + 1 < length && text[i + 1] != 0) {
      wide = table.m_double[c][text[i + 1]];
      valid = wide != 0;
      i += 2;
    } else if (IsLead(c)) {
      // A lead byte before a terminator is consumed alone, so the terminator is still decoded on
      // the next turn.
      wide = 0;
      valid = false;
      i += 1;
    } else {
      wide = table.m_single[c];
      valid = table.m_singleValid[c];
      i += 1;
    }
    if (!valid && strict) return posix::FailWith(ERROR_NO_UNICODE_TRANSLATION, 0);
    if (!valid && wide == 0) wide = kNoCharacter;
    if (cchWideChar > 0) {
      // Tested before the write, so nothing lands past the buffer; what was already written stays
      // there.
      if (count == cchWideChar) return posix::FailWith(ERROR_INSUFFICIENT_BUFFER, 0);
      lpWideCharStr[count] = wide;
    }
    ++count;
  }
  return count;
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  const char* p = path;
  if (p[0] && p[1] == ':') {
    CopyPart(p, p + 2, drive, _MAX_DRIVE);
    p += 2;
  } else {
    CopyPart(p, p, drive, _MAX_DRIVE);
  }
  const char* lastSeparator = nullptr;
  const char* lastDot = nullptr;
  const char* end = p;
  for (; *end; ++end) {
    // The trail byte may be 0x5C, as in 95 5C, and must be skipped. The test of end[1] keeps a
    // lone lead byte at the end from carrying the scan past the terminator.
    if (IsLead(static_cast<unsigned char>(*end)) && end[1]) {
      ++end;
    } else if (*end == '\\' || *end == '/') {
      lastSeparator = end;
    } else if (*end == '.') {
      lastDot = end;
    }
  }
  const char* name = lastSeparator ? lastSeparator + 1 : p;
  // A dot in a folder name starts no extension: "C:\a.b\c" has none, while "C:\a.b\c.tar.gz"
  // splits into "C:", "\a.b\", "c.tar" and ".gz".
  if (lastDot && lastDot < name) lastDot = nullptr;
  const char* nameEnd = lastDot ? lastDot : end;
  CopyPart(p, name, dir, _MAX_DIR);
  CopyPart(name, nameEnd, fname, _MAX_FNAME);
  CopyPart(nameEnd, end, ext, _MAX_EXT);
}

}  // extern "C"
