// Text of the Win32 subset: the ANSI code page, 932, and the C runtime's path splitting.
//
// Text is bytes of code page 932: a lead byte (0x81-0x9F, 0xE0-0xFC) and the byte after it form
// one double-byte character, whose second byte may look like '\' or '/'.
#pragma once

#include "platform/win32/posix/types.h"

#define CP_ACP 0u
#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

extern "C" {

// True for the first byte of a double-byte character of code page 932.
BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);

// Decodes code page 932 (CodePage CP_ACP or 932) to UTF-16. cbMultiByte -1 takes the text up to
// and including its terminator. With cchWideChar 0 answers the length needed; a buffer too small
// gives 0 with ERROR_INSUFFICIENT_BUFFER. A byte sequence that is no character becomes U+30FB,
// or fails with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS. A lead byte takes the
// byte after it into its character unless that byte is the terminator or past the end.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                               int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);

// Splits a path into drive ("X:"), folder (up to and including the last '\' or '/'), file name
// and extension (from the last '.' of the last component on). Any output may be null; each
// receives at most its _MAX_ size with the terminator. Double-byte characters are stepped over
// whole, so their second byte never separates.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);

}  // extern "C"
