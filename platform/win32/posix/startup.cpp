// The start-up step of the POSIX layer: a program started by an absolute path sees its first
// argument as a Windows path ("/opt/t/ugb2ricsv" becomes "Z:\opt\t\ugb2ricsv"), as it would in a
// Win32 environment on POSIX. The C library passes (argc, argv, envp) to the functions of
// .init_array before main, and main receives the same argv array.
#include "platform/win32/posix/path.h"

#include <string>

namespace {

void PresentArgumentsAsWindowsPaths(int argc, char** argv, char**) {
  if (argc < 1 || !argv || !argv[0] || argv[0][0] != '/') return;
  static std::string s_strProgram = posix::WindowsPath(argv[0]);
  argv[0] = &s_strProgram[0];
}

__attribute__((section(".init_array"), used)) void (*const s_pfnPresentArguments)(int, char**, char**) =
    PresentArgumentsAsWindowsPaths;

}  // namespace
