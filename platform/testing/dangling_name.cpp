/*
 * On POSIX, keeps a symbolic link to a missing target for as long as the object lives; on Windows
 * it does nothing.
 */
#include "platform/testing/dangling_name.h"

#ifdef _WIN32

namespace platform {

CDanglingName::CDanglingName(const std::string&) : m_bMade(false) {}

CDanglingName::~CDanglingName() {}

}  // namespace platform

#else

#include <unistd.h>

#include "platform/win32/posix/path.h"

namespace platform {

CDanglingName::CDanglingName(const std::string& path) : m_bMade(false) {
  if (posix::NativePath(path.c_str(), &m_strNative))
    m_bMade = symlink("/nonexistent/target/of/a/dangling/name", m_strNative.c_str()) == 0;
}

CDanglingName::~CDanglingName() {
  // When symlink failed, perhaps because the name already existed, whatever stands there is left
  // alone.
  if (m_bMade) unlink(m_strNative.c_str());
}

}  // namespace platform

#endif
