// C runtime file streams by Windows path texts: a FILE of the C library whose reads, writes,
// seeks and close go to a file handle of the layer.
#include "platform/win32/posix/crt.h"

#include "platform/win32/posix/files.h"
#include "platform/win32/posix/handle.h"

#include <errno.h>
#include <string.h>
#include <string>

namespace posix {
namespace {

// The errno the target's runtime sets for a failed call's last error.
int ErrnoOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    default: return EINVAL;
  }
}

// What a mode text asks for.
struct SMode {
  DWORD m_dwAccess = 0;       // GENERIC_READ and/or GENERIC_WRITE
  DWORD m_dwDisposition = 0;  // OPEN_EXISTING, CREATE_ALWAYS or OPEN_ALWAYS
  bool m_bAppend = false;     // every write goes to the end of the file
  bool m_bText = true;
  const char* m_pszLibraryMode = nullptr;  // the C library's mode of the same access
};

bool ParseMode(const char* mode, SMode* parsed) {
  if (!mode) return false;
  switch (*mode) {
    case 'r': parsed->m_dwAccess = GENERIC_READ; parsed->m_dwDisposition = OPEN_EXISTING; break;
    case 'w': parsed->m_dwAccess = GENERIC_WRITE; parsed->m_dwDisposition = CREATE_ALWAYS; break;
    case 'a':
      parsed->m_dwAccess = GENERIC_WRITE;
      parsed->m_dwDisposition = OPEN_ALWAYS;
      parsed->m_bAppend = true;
      break;
    default: return false;
  }
  bool plus = false, binary = false, text = false;
  for (const char* p = mode + 1; *p; ++p) {
    bool* flag = *p == '+' ? &plus : *p == 'b' ? &binary : *p == 't' ? &text : nullptr;
    if (!flag || *flag) return false;
    *flag = true;
  }
  if (binary && text) return false;
  parsed->m_bText = !binary;
  if (plus) parsed->m_dwAccess = GENERIC_READ | GENERIC_WRITE;
  parsed->m_pszLibraryMode = plus ? "r+" : *mode == 'r' ? "r" : "w";
  return true;
}

// The cookie of one stream: the file handle and the state of the text translation. The C library
// calls it under the stream's own lock, so one thread at a time.
class CHandleStream {
public:
  CHandleStream(HANDLE hFile, const SMode& mode)
      : m_hFile(hFile), m_bText(mode.m_bText), m_bAppend(mode.m_bAppend) {}
  CHandleStream(const CHandleStream&) = delete;
  CHandleStream& operator=(const CHandleStream&) = delete;

  ssize_t Read(char* buffer, size_t cb) {
    if (!m_bText) {
      DWORD read = 0;
      if (!ReadFile(m_hFile, buffer, Clamp(cb), &read, nullptr)) return Fail();
      return read;
    }
    if (m_bEnd || cb == 0) return 0;
    // The raw bytes go into the caller's buffer and are translated in place: the translation
    // never makes them longer. A "\r" at the end of the raw bytes needs the byte after it, which
    // is kept for the next call when it is no "\n".
    size_t raw = 0;
    if (m_bCarry) {
      buffer[raw++] = m_chCarry;
      m_bCarry = false;
    }
    DWORD read = 0;
    if (raw < cb && !ReadFile(m_hFile, buffer + raw, Clamp(cb - raw), &read, nullptr))
      return Fail();
    raw += read;
    size_t out = 0;
    for (size_t i = 0; i < raw; ++i) {
      char c = buffer[i];
      if (c == '\x1A') {
        m_bEnd = true;
        break;
      }
      if (c == '\r') {
        char next = 0;
        bool hasNext = i + 1 < raw;
        if (hasNext) {
          next = buffer[i + 1];
        } else {
          DWORD one = 0;
          if (!ReadFile(m_hFile, &next, 1, &one, nullptr)) return Fail();
          hasNext = one == 1;
          if (hasNext && next != '\n') {
            m_chCarry = next;
            m_bCarry = true;
          }
        }
        if (hasNext && next == '\n') {
          c = '\n';
          ++i;
        }
      }
      buffer[out++] = c;
    }
    return static_cast<ssize_t>(out);
  }

  ssize_t Write(const char* bytes, size_t cb) {
    if (m_bAppend && SetFilePointer(m_hFile, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
      return Fail(0);
    m_bCarry = false;
    m_bEnd = false;
    const char* end = bytes + cb;
    const char* line = m_bText ? static_cast<const char*>(memchr(bytes, '\n', cb)) : nullptr;
    if (!line) return WriteAll(bytes, cb) ? static_cast<ssize_t>(cb) : Fail(0);
    // Text: every "\n" goes out as "\r\n", the runs between them copied whole.
    m_strTranslated.clear();
    for (const char* run = bytes;;) {
      m_strTranslated.append(run, static_cast<size_t>((line ? line : end) - run));
      if (!line) break;
      m_strTranslated.append("\r\n", 2);
      run = line + 1;
      line = run < end ? static_cast<const char*>(memchr(run, '\n', static_cast<size_t>(end - run)))
                       : nullptr;
    }
    return WriteAll(m_strTranslated.data(), m_strTranslated.size()) ? static_cast<ssize_t>(cb)
                                                                      : Fail(0);
  }

  int Seek(off64_t* position, int whence) {
    DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    int64_t distance = *position;
    // A byte kept back for the next read has been read from the file but not by the caller.
    if (whence == SEEK_CUR && m_bCarry) distance -= 1;
    LONG high = static_cast<LONG>(distance >> 32);
    DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(distance), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return Fail(-1);
    m_bCarry = false;
    m_bEnd = false;
    *position = static_cast<off64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
    return 0;
  }

  int Close() {
    bool ok = CloseHandle(m_hFile) != FALSE;
    int error = ok ? 0 : ErrnoOfError(GetLastError());
    delete this;
    if (ok) return 0;
    errno = error;
    return -1;
  }

private:
  static DWORD Clamp(size_t cb) { return cb > 0x40000000u ? 0x40000000u : static_cast<DWORD>(cb); }

  bool WriteAll(const char* bytes, size_t cb) {
    while (cb > 0) {
      DWORD written = 0;
      if (!WriteFile(m_hFile, bytes, Clamp(cb), &written, nullptr)) return false;
      bytes += written;
      cb -= written;
    }
    return true;
  }

  // Sets errno from the last error and answers result.
  static ssize_t Fail(ssize_t result = -1) {
    errno = ErrnoOfError(GetLastError());
    return result;
  }

  HANDLE m_hFile;
  bool m_bText;
  bool m_bAppend;
  bool m_bCarry = false;  // m_chCarry was read from the file after a "\r" and is not yet given out
  char m_chCarry = 0;
  bool m_bEnd = false;  // a text read met Ctrl-Z; reads answer the end until a seek or write
  std::string m_strTranslated;  // the bytes of the last text write as they went to the file
};

}  // namespace
}  // namespace posix

extern "C" FILE* platform_fopen(const char* path, const char* mode) {
  posix::SMode parsed;
  if (!path || !posix::ParseMode(mode, &parsed)) {
    errno = EINVAL;
    return nullptr;
  }
  HANDLE file = CreateFileA(path, parsed.m_dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            parsed.m_dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = posix::ErrnoOfError(GetLastError());
    return nullptr;
  }
  posix::CHandleStream* stream = new posix::CHandleStream(file, parsed);
  cookie_io_functions_t functions = {};
  functions.read = [](void* cookie, char* buffer, size_t cb) {
    return static_cast<posix::CHandleStream*>(cookie)->Read(buffer, cb);
  };
  functions.write = [](void* cookie, const char* bytes, size_t cb) {
    return static_cast<posix::CHandleStream*>(cookie)->Write(bytes, cb);
  };
  functions.seek = [](void* cookie, off64_t* position, int whence) {
    return static_cast<posix::CHandleStream*>(cookie)->Seek(position, whence);
  };
  functions.close = [](void* cookie) { return static_cast<posix::CHandleStream*>(cookie)->Close(); };
  FILE* result = fopencookie(stream, parsed.m_pszLibraryMode, functions);
  if (!result) {
    int error = errno;
    stream->Close();
    errno = error;
  }
  return result;
}
