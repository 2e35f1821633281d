#include "platform/testing/wine.h"

#ifdef _WIN32

#include <windows.h>

namespace platform {

// Wine's ntdll exports its version; Windows' ntdll has no such export.
bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace platform

#else

namespace platform {

bool RunsUnderWine() { return false; }

}  // namespace platform

#endif
