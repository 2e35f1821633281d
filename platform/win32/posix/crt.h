// File streams of the C runtime by Windows path texts: declarations for the POSIX build.
//
// The system opens files with fopen and works on them with the standard stream calls (fread,
// fwrite, fputs, fseek, ferror, fclose, ...), as it would with the target platform's runtime.
// Here `fopen(path, mode)` is a macro for platform_fopen, which opens as the target's runtime
// does:
//   - the path is a Windows path text, taken exactly as CreateFileA takes it (path.h);
//   - "r" opens an existing file, "w" creates or truncates, "a" creates or appends (every write
//     goes to the end); "+" adds the other access; "b" is binary, "t" or neither is text;
//   - text mode writes each "\n" as "\r\n" and reads "\r\n" as "\n" (a lone "\r" stays), and
//     reading stops at a Ctrl-Z byte (0x1A), as the target's runtime does;
//   - the file is opened sharing read and write with other handles and denying delete, and fails
//     (EACCES) while a handle of the layer holds it without sharing what the mode asks for;
//   - a failed open answers null with errno set as the target's runtime sets it (ENOENT for a
//     missing file or folder, EACCES for a folder, a read-only file or a sharing violation,
//     EEXIST, EINVAL for a bad mode) and the last error set by CreateFileA.
// The stream is an ordinary FILE of the C library: every other stream call is the library's own,
// and a failed write marks the stream's error (ferror) and makes fclose answer EOF. ftell and
// fseek count bytes of the file; in text mode, data still in the stream's buffer counts as it
// was before the translation, so they are exact only in binary mode or right after fflush.
//
// Write `fopen(...)`, not `std::fopen(...)` or a pointer to fopen: those reach the C library's
// own, which knows no Windows paths.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdio.h>
#include <stdlib.h>

extern "C" FILE* platform_fopen(const char* path, const char* mode);

#define fopen(path, mode) platform_fopen(path, mode)
