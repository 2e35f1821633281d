// Internal to the POSIX layer: which folders have name changes that are not yet durable.
//
// On the target platform the file system journals its name changes (creating, deleting and
// renaming entries, making and removing folders) in the order they are made, and a flush of any
// file's buffers writes that journal out: after FlushFileBuffers returns, the flushed file's
// bytes and every name change made before the call survive a loss of power. A POSIX file system
// makes an entry durable only when its folder is synced, so the layer keeps the folders whose
// entries changed since they were last synced, and FlushFileBuffers syncs them all.
//
// Threading: any thread may record or sync at any time; a sync returns only once every folder
// noted before it began is synced, also when another thread took it to sync it.
#pragma once

#include <string>

namespace posix {

// Records that an entry of the folder holding the native path changed (the path names the
// entry itself: a file or folder created, deleted or renamed).
void NoteNameChange(const std::string& native);

// Syncs every folder noted since the last successful call. False with errno set when a sync
// failed; the folders not synced stay noted.
bool SyncChangedFolders();

}  // namespace posix
