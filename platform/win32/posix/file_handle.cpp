#include "platform/win32/posix/file_handle.h"

#include "platform/win32/posix/share.h"

#include <unistd.h>

namespace posix {

CFileHandle::CFileHandle(int fd, DWORD dwAccess, CShareClaim* claim)
    : m_fd(fd), m_dwAccess(dwAccess), m_pClaim(claim) {}

CFileHandle::~CFileHandle() {
  close(m_fd);
  delete m_pClaim;
}

bool CFileHandle::CanRead() const { return (m_dwAccess & 0x80000000u) != 0; }

bool CFileHandle::CanWrite() const { return (m_dwAccess & 0x40000000u) != 0; }

}  // namespace posix
