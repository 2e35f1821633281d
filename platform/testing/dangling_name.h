// A name that leads nowhere, for tests of programs that create folders: a symbolic link to a
// missing target reads as absent, yet no folder can be created in its place.
#pragma once

#include <string>

namespace platform {

class CDanglingName {
public:
  // Makes path (in the system's own form) such a name. Made() tells whether that worked; on
  // Windows, whose API is the system's own, it never does, and tests step aside.
  explicit CDanglingName(const std::string& path);
  // Removes the name again.
  ~CDanglingName();
  CDanglingName(const CDanglingName&) = delete;
  CDanglingName& operator=(const CDanglingName&) = delete;

  bool Made() const { return m_bMade; }

private:
  std::string m_strNative;
  bool m_bMade;
};

}  // namespace platform
