// Change notifications of the POSIX layer: a handle that is signalled while a change of the
// names in one folder is pending.
//
// FindFirstChangeNotificationA watches the names directly in one folder (no sub-folders): files
// (FILE_NOTIFY_CHANGE_FILE_NAME) or folders (FILE_NOTIFY_CHANGE_DIR_NAME) created, deleted,
// renamed, or moved in or out. The handle is signalled from the first such change until
// FindNextChangeNotification; a change after that signals it again. No change is lost between a
// wait and FindNextChangeNotification: at worst the handle is signalled once more than needed.
// FindCloseChangeNotification closes the handle.
#pragma once

#include "platform/win32/posix/types.h"

#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u

extern "C" {

// REQUIRES: bWatchSubtree is FALSE; dwNotifyFilter holds only the two flags above.
HANDLE WINAPI FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree,
                                           DWORD dwNotifyFilter);
BOOL WINAPI FindNextChangeNotification(HANDLE hChangeHandle);
BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle);

}  // extern "C"
