// Internal to the POSIX layer: simulated crashes and failing calls for tests.
//
// Every call of the layer that changes the file system (creating, writing, truncating, flushing,
// deleting, moving, making or removing folders, changing attributes, flushing or unmapping a
// view of a file, closing a file) first passes a fault point, which counts it. A test arms the
// points through the environment of a child process:
//   UGBM_KILL_AT_CALL=N   the N-th such call (counted from 1) kills the process with SIGKILL
//                         before the call does anything, as a crash at that moment would;
//   UGBM_FAIL_AT_CALL=N   the N-th such call fails instead of doing anything: it answers its
//                         failure value with the last error set to UGBM_FAIL_ERROR, as a
//                         failing disk would make it; the calls before and after it work;
//   UGBM_FAIL_ERROR=E     that error as a decimal Win32 error code: 112 (ERROR_DISK_FULL, the
//                         default) or 5 (ERROR_ACCESS_DENIED), or any other;
//   UGBM_CALL_COUNT_FILE=F  at exit the process writes the number of calls it passed to F,
//                         so a test can learn how many kill or failure points a run has.
//
// Calls the target platform reports failures of pass FaultPoint and fail when told: CreateFileA
// when it may create a file, WriteFile, SetEndOfFile, FlushFileBuffers, DeleteFileA, MoveFileA,
// CreateDirectoryA, RemoveDirectoryA, SetFileAttributesA, CreateFileMappingA when it grows the
// file, FlushViewOfFile. Unmapping a view of a file and closing a file handle pass CountPoint:
// they are counted and can be killed at, but they never fail, since the target platform fails
// them only for an address or a handle that is none (errors of writing back cached data are not
// reported to them either).
// Unarmed, a fault point costs one relaxed atomic increment.
#pragma once

namespace posix {

// Counts the call and kills the process when it is the armed kill point. False when it is the
// armed failure: the last error is then set, and the caller answers its failure value at once,
// having changed nothing.
bool FaultPoint();

// Counts the call and kills the process when it is the armed kill point; never fails.
void CountPoint();

}  // namespace posix
