#include "platform/win32/posix/share.h"

#include <unistd.h>

namespace posix {

CShareClaim::~CShareClaim() {
  if (m_fdLock >= 0) close(m_fdLock);
}

}  // namespace posix
