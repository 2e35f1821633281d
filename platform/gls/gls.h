// The stand-in for the multimedia kit: its library start and stop, its default heap and its byte
// string. Only these few operations are provided, with the behaviour the tool relies on.
#pragma once

#include <stddef.h>

extern "C" {

// Starts and stops the kit, once each around the whole run of a program. Starting sets the
// system timer to a resolution of 1 ms until the stop.
void glsInitializeLibrary(void);
void glsCloseLibrary(void);

// The kit's default heap. Blocks of any size, 0 included, and null on failure; Reallocate keeps
// the bytes up to the smaller of the two sizes (from null it allocates; on failure the old block
// stays as it was); Free ignores null. Safe to call from any thread.
void* GlsHeapAllocate(size_t size);
void* GlsHeapReallocate(void* block, size_t size);
void GlsHeapFree(void* block);

}  // extern "C"

// A byte string of the ANSI code page, with its storage on the kit's heap. A string with no
// bytes holds no storage, and hands out a null pointer as its text. A string is a value: copies
// are independent. Used by one thread at a time; heap exhaustion throws std::bad_alloc.
class GlsString {
public:
  // A copy of the text; null gives the empty string.
  GlsString(const char* text = nullptr);
  GlsString(const GlsString& other);
  GlsString& operator=(const GlsString& other);
  GlsString& operator=(const char* text);
  ~GlsString();

  GlsString& operator+=(const GlsString& other);
  GlsString& operator+=(const char* text);

  // The length in bytes.
  int GetLength() const { return m_nLength; }

  // A new string of the first min(n, length) bytes (none for n below 1).
  GlsString Left(int n) const;

  // Byte for byte; a null text is the empty one.
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }

  // The bytes, terminated; null when the string is empty.
  operator const char*() const { return m_pszText; }

  // The text up to and including its last '\' or '/', or the empty string when it has none.
  GlsString GetDirectory() const;
  // The text after its last '\' or '/' (the whole text when it has none); points into this
  // string and stays valid until it changes. Never null.
  const char* GetFileName() const;
  // Both step over double-byte characters whole, so a second byte is never a separator.

  // The decimal text of value. Width above 0: exactly width characters, zero-padded on the left,
  // a '-' counted within the width and only the low-order digits kept when the number is longer
  // (so -5 in width 1 is "-"). Width 0 or below: as many characters as the number needs.
  static GlsString FromInteger(int value, int width);

private:
  // Makes the string hold exactly the bytes given, or the given bytes after its own.
  void Assign(const char* bytes, int length);
  void Append(const char* bytes, int length);
  // The offset just past the last separator, or 0.
  int NameOffset() const;

  char* m_pszText;  // from the kit's heap; null exactly when m_nLength is 0
  int m_nLength;
};
