// The start-up steps of the POSIX layer, run before main:
// - a program started by an absolute path sees its first argument as a Windows path
//   ("/opt/t/ugb2ricsv" becomes "Z:\opt\t\ugb2ricsv"), as it would in a Win32 environment on
//   POSIX. The C library passes (argc, argv, envp) to the functions of .init_array before main,
//   and main receives the same argv array;
// - the limit on open descriptors is raised from its soft value to the hard one. A Windows
//   process holds tens of thousands of handles, and every open file of the layer costs two
//   descriptors (the file and its share-mode claim), so the usual soft limit of 1024 would stop
//   a transaction with a few hundred changed blocks.
#include "platform/win32/posix/path.h"

#include <string>
#include <sys/resource.h>

namespace {

void PresentArgumentsAsWindowsPaths(int argc, char** argv, char**) {
  if (argc < 1 || !argv || !argv[0] || argv[0][0] != '/') return;
  static std::string s_strProgram = posix::WindowsPath(argv[0]);
  argv[0] = &s_strProgram[0];
}

void RaiseOpenFileLimit(int, char**, char**) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// One pointer per entry: an array would be aligned to 16 bytes and could leave a gap of zeros
// in the section, which the C library would call.
__attribute__((section(".init_array"), used)) void (*const s_pfnPresentArguments)(int, char**, char**) =
    PresentArgumentsAsWindowsPaths;
__attribute__((section(".init_array"), used)) void (*const s_pfnRaiseOpenFileLimit)(int, char**, char**) =
    RaiseOpenFileLimit;

}  // namespace
