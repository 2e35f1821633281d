// Files, folders and names of the Win32 subset: declarations for the POSIX build.
//
// Paths are Windows path texts (see path.h): '\' and '/' both separate, "Z:" is the root.
// Every call sets the thread's last error on failure with the target platform's numbers.
// Share modes are enforced between handles of one process and between processes (share.h).
#pragma once

#include "platform/win32/posix/types.h"

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

// Share modes.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u

// Attributes.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Sizes and file pointers.
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

extern "C" {

// Opens or creates a file. dwDesiredAccess: GENERIC_READ and/or GENERIC_WRITE, or 0 (no access:
// only the name's existence and attributes). Folders cannot be opened. An open that creates or
// replaces a file passes a fault point first. CREATE_ALWAYS and OPEN_ALWAYS set the last error
// to ERROR_ALREADY_EXISTS when the file existed, else to 0.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile);
// Reads up to nNumberOfBytesToRead bytes at the file pointer; at the end of the file it succeeds
// with 0 bytes. lpOverlapped must be null.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
// Writes at the file pointer; a pointer past the end extends the file with zero bytes.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// The low word of the size; the high word goes to *lpFileSizeHigh when given. A size whose low
// word is INVALID_FILE_SIZE leaves the last error 0.
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Moves the file pointer by the signed distance (low word, and high word when given) from
// FILE_BEGIN, FILE_CURRENT or FILE_END, and answers the new pointer's low word (high word back
// in *lpDistanceToMoveHigh). A pointer that would be negative fails with
// INVALID_SET_FILE_POINTER and ERROR_NEGATIVE_SEEK and stays where it was.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod);
// Makes the file's bytes, and every name change of the process made before the call, survive a
// loss of power (see durable_names.h); waits until the device has them. Needs GENERIC_WRITE
// (ERROR_ACCESS_DENIED). Passes a fault point.
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
// Makes the file pointer the end of the file, growing it with zero bytes or cutting it.
BOOL WINAPI SetEndOfFile(HANDLE hFile);

// Deletes a file. Refuses folders and read-only files (ERROR_ACCESS_DENIED) and files held open
// without FILE_SHARE_DELETE (ERROR_SHARING_VIOLATION).
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
// Renames a file or a folder. Never replaces an existing target (ERROR_ALREADY_EXISTS); refuses
// a file held open without FILE_SHARE_DELETE (ERROR_SHARING_VIOLATION).
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty folder; a folder with entries fails with ERROR_DIR_NOT_EMPTY.
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
// FILE_ATTRIBUTE_DIRECTORY for folders; FILE_ATTRIBUTE_ARCHIVE for files, with
// FILE_ATTRIBUTE_READONLY when they have no write permission. INVALID_FILE_ATTRIBUTES when nothing has
// that name.
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
// FILE_ATTRIBUTE_READONLY takes the write permissions of a file away, its absence (for example
// FILE_ATTRIBUTE_NORMAL) gives them back. The read-only attribute of a folder has no effect on
// it and is not kept; FILE_ATTRIBUTE_DIRECTORY and the other attributes are accepted and ignored.
BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

// Lists the entries of a folder whose names match the last component of lpFileName ('*' any
// run, '?' one character, a trailing ".*" also matching names without a dot, so "*.*" matches
// every name; letters compare without case). "." and ".." come first. A last component without
// wildcards finds that one name. Close the handle with FindClose.
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// The next matching entry; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);

// The current folder as a "Z:" path, without a trailing backslash unless it is the root "Z:\".
// Answers the length without the terminator, or, when nBufferLength is too small, the size
// needed with the terminator (the buffer is then left alone); 0 with the last error on failure.
DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
// The absolute path of a path text, made from its text alone (nothing needs to exist): a relative
// text is taken against the current folder, "\..." against the current folder's drive and "X:..."
// against the current folder when X is its drive, else against the root of X; "\\server\share"
// stays the root of a network path. Separators become single backslashes, "." and ".."
// components go ("..", never above the root), as do a trailing dot of a folder's name and the
// trailing dots and spaces of the whole text; a trailing separator stays. Answers as GetCurrentDirectoryA; on success *lpFilePart, when given, points at the last
// component in the buffer, or is null when the path ends with a backslash.
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                              LPSTR* lpFilePart);

// The temporary folder as a "Z:" path with a trailing backslash: TMPDIR when it is an absolute
// path, else /tmp. Answers the length without the terminator, or, when nBufferLength is too
// small, the size needed with the terminator (the buffer is then left alone).
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

}  // extern "C"
