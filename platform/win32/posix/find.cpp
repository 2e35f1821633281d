// Listing the entries of a folder that match a name pattern.
#include "platform/win32/posix/file_info.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/share.h"
#include "platform/win32/posix/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace {

using posix::FailWith;

bool HasWildcards(const std::string& pattern) {
  return pattern.find_first_of("*?") != std::string::npos;
}

size_t CharLength(const char* p) {
  return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] ? 2 : 1;
}

bool SameChar(const char* a, const char* b, size_t length) {
  if (length == 2) return a[0] == b[0] && a[1] == b[1];
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return fold(*a) == fold(*b);
}

// Whether name matches pattern, character by character (a double-byte character is one).
bool Matches(const char* name, const char* pattern) {
  if (*pattern == '*') {
    while (*pattern == '*') ++pattern;
    if (!*pattern) return true;
    for (const char* rest = name;; rest += CharLength(rest)) {
      if (Matches(rest, pattern)) return true;
      if (!*rest) return false;
    }
  }
  if (!*pattern) return !*name;
  if (!*name) return false;
  size_t length = CharLength(name);
  if (*pattern == '?') return Matches(name + length, pattern + 1);
  if (CharLength(pattern) != length || !SameChar(name, pattern, length)) return false;
  return Matches(name + length, pattern + length);
}

// A trailing ".*" also stands for no extension at all, so "*.*" matches every name.
bool MatchesName(const std::string& name, const std::string& pattern) {
  // The patterns of whole listings match every name without a look at it.
  if (pattern == "*" || pattern == "*.*") return true;
  if (Matches(name.c_str(), pattern.c_str())) return true;
  size_t size = pattern.size();
  return size >= 2 && pattern.compare(size - 2, 2, ".*") == 0 &&
         Matches(name.c_str(), pattern.substr(0, size - 2).c_str());
}

void Fill(const std::string& name, const struct stat& st, WIN32_FIND_DATAA* data) {
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = posix::AttributesOf(st);
  data->ftCreationTime = posix::FileTimeOf(st.st_ctim);
  data->ftLastAccessTime = posix::FileTimeOf(st.st_atim);
  data->ftLastWriteTime = posix::FileTimeOf(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    data->nFileSizeLow = static_cast<DWORD>(st.st_size);
  }
  size_t length = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
  memcpy(data->cFileName, name.data(), length);
}

// One listing: "." and ".." first (except in the root, which has neither, as a drive's root on
// Windows), then the folder's other entries as they are read. An entry
// that vanishes between being read and being looked at is left out. Without a folder (a
// descriptor below 0) the listing is over (the answer to a single name, handed out by
// FindFirstFileA itself). The entries are read in batches straight from the folder's descriptor.
class CFindHandle : public posix::CHandleObject {
public:
  CFindHandle(int fdFolder, std::string pattern, bool root)
      : m_fdFolder(fdFolder), m_strPattern(std::move(pattern)), m_nDots(root ? 2 : 0) {}
  ~CFindHandle() override {
    if (m_fdFolder >= 0) close(m_fdFolder);
  }

  bool Next(WIN32_FIND_DATAA* data) {
    if (m_fdFolder < 0) return FailWith(ERROR_NO_MORE_FILES, false);
    for (;;) {
      std::string name;
      if (m_nDots < 2) {
        name = m_nDots++ == 0 ? "." : "..";
      } else {
        const char* entry = NextEntry();
        if (!entry) return false;
        name = entry;
        if (name == "." || name == "..") continue;
      }
      struct stat st;
      if (!MatchesName(name, m_strPattern) || fstatat(m_fdFolder, name.c_str(), &st, 0) != 0)
        continue;
      Fill(name, st, data);
      return true;
    }
  }

private:
  // The name of the next entry of the folder, or null with the last error set
  // (ERROR_NO_MORE_FILES after the last).
  const char* NextEntry() {
    if (m_nNext >= m_nEnd) {
      if (m_vecBatch.empty()) m_vecBatch.resize(32768);
      ssize_t count;
      do count = getdents64(m_fdFolder, m_vecBatch.data(), m_vecBatch.size());
      while (count < 0 && errno == EINTR);
      if (count <= 0) {
        FailWith(count < 0 ? posix::ErrorFromErrno(errno) : ERROR_NO_MORE_FILES, false);
        return nullptr;
      }
      m_nNext = 0;
      m_nEnd = static_cast<size_t>(count);
    }
    const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(&m_vecBatch[m_nNext]);
    m_nNext += entry->d_reclen;
    return entry->d_name;
  }

  int m_fdFolder;
  std::string m_strPattern;
  int m_nDots;  // how many of "." and ".." were visited
  std::vector<char> m_vecBatch;  // entries as the system gives them, aligned for dirent64
  size_t m_nNext = 0, m_nEnd = 0;  // the unread entries of the batch
};

}  // namespace

extern "C" {

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  std::string native;
  if (!posix::NativeArgument(lpFileName, &native)) return INVALID_HANDLE_VALUE;
  // '/' is never the trail byte of a double-byte character, so the last one separates.
  size_t cut = native.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : native.substr(0, cut);
  std::string pattern = cut == std::string::npos ? native : native.substr(cut + 1);
  if (pattern.empty()) return FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (!HasWildcards(pattern)) {
    struct stat st;
    if (stat(native.c_str(), &st) != 0) {
      posix::SetPathError(native, errno);
      return INVALID_HANDLE_VALUE;
    }
    Fill(pattern, st, lpFindFileData);
    return posix::RegisterHandle(new CFindHandle(-1, pattern, false));
  }
  int fd = posix::WithDescriptor([&] {
    int opened;
    do opened = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    return opened;
  });
  if (fd < 0) return FailWith(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                                 : posix::ErrorFromErrno(errno),
                             INVALID_HANDLE_VALUE);
  CFindHandle* find = new CFindHandle(fd, pattern, folder == "/");
  if (!find->Next(lpFindFileData)) {
    DWORD error = GetLastError();
    delete find;
    return FailWith(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error,
                    INVALID_HANDLE_VALUE);
  }
  return posix::RegisterHandle(find);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  CFindHandle* find = posix::HandleAs<CFindHandle>(hFindFile);
  if (!find) return FALSE;
  return find->Next(lpFindFileData) ? TRUE : FALSE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  return posix::UnregisterHandleAs<CFindHandle>(hFindFile) ? TRUE : FALSE;
}

}  // extern "C"
