#include "platform/win32/posix/durable_names.h"

#include "platform/win32/posix/share.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace posix {
namespace {

struct CChangedFolders {
  std::mutex m_mutex;  // guards m_setFolders
  std::set<std::string> m_setFolders;
  // Held by the one call that syncs: a call that finds nothing noted while another one still
  // syncs what it took would return before those folders are durable.
  std::mutex m_syncMutex;
};

CChangedFolders& Changed() {
  // Never destroyed: files may still be made or flushed by other static destructors at exit.
  static CChangedFolders* folders = new CChangedFolders;
  return *folders;
}

std::string FolderOf(const std::string& native) {
  std::string::size_type slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native.substr(0, slash);
}

// A folder that is gone needs no sync: its removal is an entry of its parent, noted as well.
bool SyncFolder(const std::string& folder) {
  int fd = WithDescriptor([&] {
    int opened;
    do opened = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    return opened;
  });
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  int result;
  do result = fsync(fd);
  while (result != 0 && errno == EINTR);
  int error = errno;
  close(fd);
  errno = error;
  return result == 0;
}

}  // namespace

void NoteNameChange(const std::string& native) {
  CChangedFolders& changed = Changed();
  std::lock_guard<std::mutex> lock(changed.m_mutex);
  changed.m_setFolders.insert(FolderOf(native));
}

bool SyncChangedFolders() {
  CChangedFolders& changed = Changed();
  std::lock_guard<std::mutex> syncing(changed.m_syncMutex);
  std::set<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(changed.m_mutex);
    folders.swap(changed.m_setFolders);
  }
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (SyncFolder(*it)) continue;
    int error = errno;
    std::lock_guard<std::mutex> lock(changed.m_mutex);
    changed.m_setFolders.insert(it, folders.end());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace posix
