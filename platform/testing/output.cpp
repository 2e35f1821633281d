/*
 * Runs a program and collects what it writes to its standard output. Each platform's branch opens
 * a channel, starts the child with the write end as its output, closes its own copy of that end,
 * reads until the output ends, and then waits for the process. The result tells whether the child
 * was started and came to an end without being killed here; its exit code is not looked at.
 */
#include "platform/testing/output.h"

#include "platform/testing/process.h"

#ifdef _WIN32

#include <windows.h>

namespace platform {

bool RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                  EOutput where, const std::vector<std::string>& environment,
                  std::string* output) {
  // This branch offers neither a terminal nor extra variables, and refuses such requests before it
  // opens a handle.
  if (where != EOutput::kPipe || !environment.empty()) return false;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  // Both ends were created inheritable; the child needs only the write end.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  std::string line = "\"" + program + "\"";
  for (const std::string& argument : arguments) line += " \"" + argument + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  BOOL started = CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &info);
  // The pipe reports its end only when every write handle is closed, so with this one open the
  // read loop below would never finish.
  CloseHandle(write);
  if (!started) {
    CloseHandle(read);
    return false;
  }
  output->clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) output->append(buffer, got);
  CloseHandle(read);
  bool ended = WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return ended;
}

}  // namespace platform

#else

#include "platform/win32/posix/path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace platform {
namespace {

// This process's environment with the given variables set over it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** p = environ; *p; ++p) {
    std::string entry = *p;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // The '=' is part of the comparison, so a given "AB=1" does not displace an existing "A=2".
    for (const std::string& e : extra) replaced = replaced || e.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// Opens a terminal pair that passes output on as it is: *master for reading, *slave for the child.
bool OpenTerminal(int* master, int* slave) {
  *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0) return false;
  const char* name = nullptr;
  // The slave side can be opened only after grantpt and unlockpt have succeeded, and the chain
  // stops at the first failure.
  if (grantpt(*master) != 0 || unlockpt(*master) != 0 || !(name = ptsname(*master)) ||
      (*slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    close(*master);
    return false;
  }
  struct termios settings;
  if (tcgetattr(*slave, &settings) == 0) {
    // Raw mode turns off output processing, which could otherwise deliver each "\n" as "\r\n".
    cfmakeraw(&settings);
    tcsetattr(*slave, TCSANOW, &settings);
  }
  return true;
}

}  // namespace

bool RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                  EOutput where, const std::vector<std::string>& environment,
                  std::string* output) {
  std::string native;
  if (!posix::NativePath(program.c_str(), &native)) return false;
  int reader = -1, writer = -1;
  if (where == EOutput::kTerminal) {
    if (!OpenTerminal(&reader, &writer)) return false;
  } else {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the child; the duplicate made on descriptor 1
    // does not carry the flag and survives.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    reader = fds[0];
    writer = fds[1];
  }
  // The argument array needs writable pointers. They are taken once the copies are complete, and
  // the copies must outlive the spawn call.
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv{&native[0]};
  for (std::string& argument : copies) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  std::vector<std::string> variables = Environment(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(&variable[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writer, 1);
  pid_t pid = -1;
  int error = posix_spawn(&pid, native.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closed whether or not the spawn worked: while this process holds a write end, the reader
  // cannot see the output end.
  close(writer);
  if (error != 0) {
    close(reader);
    return false;
  }
  // Read until the child is gone: a pipe ends with end of file, a terminal with EIO once the
  // child has closed its side.
  output->clear();
  bool ended = false;
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct pollfd pfd = {reader, POLLIN, 0};
    // Waiting at most 100 ms at a time lets the loop look at the clock while the child is silent.
    int ready = poll(&pfd, 1, 100);
    if (ready > 0) {
      char buffer[4096];
      ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) {
        output->append(buffer, (size_t)n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of file and any read error other than an interruption, such as a terminal's EIO, count
      // as the end of the output.
      ended = true;
      break;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Only whole seconds are compared, so the difference must reach 21: from 5.9 to 26.0 is
    // enough, after 20.1 seconds.
    if (now.tv_sec - start.tv_sec > 20) break;
  }
  close(reader);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  // Collects the child in either case, so that no zombie remains. Until then its process id cannot
  // be reused, so the kill above reaches the right process.
  waitpid(pid, &status, 0);
  return ended;
}

}  // namespace platform

#endif
