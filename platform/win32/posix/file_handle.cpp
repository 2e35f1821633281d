/*
 * Ties the lifetime of a descriptor and its share claim to the handle object, counting the close
 * before anything is released.
 */
#include "platform/win32/posix/file_handle.h"

#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/share.h"

#include <unistd.h>

namespace posix {

CFileHandle::CFileHandle(int fd, DWORD dwAccess, CShareClaim* claim, bool bOwnPosition,
                         uint64_t qwSizeBound)
    : m_fd(fd),
      m_dwAccess(dwAccess),
      m_pClaim(claim),
      m_bOwnPosition(bOwnPosition),
      m_qwSizeBound(qwSizeBound) {}

CFileHandle::~CFileHandle() {
  CountPoint();
  close(m_fd);
  // After the close, so that the claim outlasts this descriptor; deleting a null claim does
  // nothing.
  delete m_pClaim;
}

bool CFileHandle::CanRead() const { return (m_dwAccess & GENERIC_READ) != 0; }

bool CFileHandle::CanWrite() const { return (m_dwAccess & GENERIC_WRITE) != 0; }

}  // namespace posix
