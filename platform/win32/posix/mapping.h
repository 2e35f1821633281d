// File mappings of the POSIX layer: mappings of files and of the paging file, their views, and
// the system information that gives the granularity at which views begin.
//
// A mapping of a file keeps its own descriptor of the file, so it outlives the file handle; a
// read-write mapping larger than the file grows the file to that size (with zeros). A mapping of
// the paging file is a named kernel object (see kernel_object.h) or, unnamed, memory of its own;
// its bytes are zero when it is new, and a create that opens an existing one keeps its size and
// reports ERROR_ALREADY_EXISTS. Views begin at multiples of the allocation granularity, 65536 on
// every target, and writes through a writable view of a file reach the file.
#pragma once

#include "platform/win32/posix/types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#define ERROR_INVALID_ADDRESS 487u

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                 DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCSTR lpName);
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap);
BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

}  // extern "C"
