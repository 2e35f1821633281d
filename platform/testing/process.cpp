/*
 * Starts a child process, waits for it with a timeout and kills it, once over the Win32 API and
 * once over posix_spawn and waitpid. The constructor merges the environments, applies the setup
 * and records in the CImpl whether a child is running. Wait and Kill look at m_bEnded first, so
 * after the end is noted they work from the stored exit code and leave the system alone. A failed
 * start counts as ended: Wait then answers true with exit code 0, so callers need Started() to
 * tell the two apart.
 */
#include "platform/testing/process.h"

#include <string.h>

namespace platform {
namespace {

// The entries of a parent environment (each "NAME=value") with the given entries added; an
// added entry replaces the parent's variable of the same name.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& parent,
                                          const std::vector<std::string>& added) {
  std::vector<std::string> merged;
  for (const std::string& entry : parent) {
    // The name keeps its '=', so an added "PATHEXT=x" does not replace "PATH=/bin": "PATH=" is
    // compared, not "PATH".
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& add : added)
      if (add.compare(0, name.size(), name) == 0) replaced = true;
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), added.begin(), added.end());
  return merged;
}

}  // namespace
}  // namespace platform

#ifdef _WIN32

#include <windows.h>

namespace platform {

// The process and thread handles stay open until the destructor, since Wait and Kill need the
// process handle.
class CChildProcess::CImpl {
public:
  PROCESS_INFORMATION m_info = {};
  bool m_bStarted = false;
  bool m_bEnded = false;
  int m_nExitCode = 0;
};

namespace {

// Quotes one argument for the command line the child's C runtime will split.
std::string Quote(const std::string& argument) {
  std::string quoted = "\"";
  // Backslashes are held back until the next character shows whether they must be doubled: they
  // are special only before a quote.
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two for itself, one to escape the quote.
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

}  // namespace

CChildProcess::CChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const CChildSetup& setup)
    : m_pImpl(new CImpl) {
  std::string line = Quote(setup.strArgument0.empty() ? program : setup.strArgument0);
  for (const std::string& argument : arguments) line += " " + Quote(argument);
  std::vector<std::string> parent;
  if (char* block = GetEnvironmentStringsA()) {
    // The block is a run of zero-terminated entries closed by an empty one, the same form that is
    // built below for the child.
    for (const char* entry = block; *entry; entry += strlen(entry) + 1) parent.push_back(entry);
    FreeEnvironmentStringsA(block);
  }
  std::string block;
  for (const std::string& entry : MergeEnvironment(parent, environment)) block += entry + '\0';
  block += '\0';
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // Handles opened with these attributes are inheritable; without that the child could not use
  // them.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE input = INVALID_HANDLE_VALUE, output = INVALID_HANDLE_VALUE;
  bool redirect = setup.bNullInput || !setup.strOutput.empty();
  if (setup.bNullInput)
    input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
  if (!setup.strOutput.empty())
    output = CreateFileA(setup.strOutput.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (redirect) {
    // This flag makes all three standard handles count, so those not redirected are filled in from
    // this process.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = setup.bNullInput ? input : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = setup.strOutput.empty() ? GetStdHandle(STD_OUTPUT_HANDLE) : output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  bool ready = (!setup.bNullInput || input != INVALID_HANDLE_VALUE) &&
               (setup.strOutput.empty() || output != INVALID_HANDLE_VALUE);
  // Handles are inherited only when redirecting. The command line is passed as a writable buffer,
  // which CreateProcess asks for.
  m_pImpl->m_bStarted =
      ready && CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, redirect ? TRUE : FALSE,
                              0, &block[0],
                              setup.strDirectory.empty() ? nullptr : setup.strDirectory.c_str(),
                              &startup, &m_pImpl->m_info) != FALSE;
  // The child has its own inherited copies, so these can go whether or not it started.
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  m_pImpl->m_bEnded = !m_pImpl->m_bStarted;
}

CChildProcess::~CChildProcess() {
  Kill();
  if (m_pImpl->m_bStarted) {
    CloseHandle(m_pImpl->m_info.hThread);
    CloseHandle(m_pImpl->m_info.hProcess);
  }
  delete m_pImpl;
}

bool CChildProcess::Started() const { return m_pImpl->m_bStarted; }

bool CChildProcess::Wait(unsigned ms, int* exitCode) {
  if (!m_pImpl->m_bEnded) {
    // On a timeout *exitCode stays untouched and a later call can wait again.
    if (WaitForSingleObject(m_pImpl->m_info.hProcess, ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(m_pImpl->m_info.hProcess, &code);
    m_pImpl->m_nExitCode = (int)code;
    m_pImpl->m_bEnded = true;
  }
  if (exitCode) *exitCode = m_pImpl->m_nExitCode;
  return true;
}

void CChildProcess::Kill() {
  if (m_pImpl->m_bEnded) return;
  // 256 + 9 is what the POSIX side reports for SIGKILL, so tests see 265 on both. Termination is
  // asynchronous, hence the wait after it.
  TerminateProcess(m_pImpl->m_info.hProcess, 256 + 9);
  Wait(INFINITE);
}

}  // namespace platform

#else

#include "platform/win32/posix/path.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace platform {

// Starts out as ended with no pid, so a constructor that returns early leaves an object on which
// Kill does nothing. That matters because kill() with pid -1 would signal every process it may
// reach.
class CChildProcess::CImpl {
public:
  pid_t m_pid = -1;
  bool m_bEnded = true;
  int m_nExitCode = 0;

  // Reaps the child when it has ended; true when it has.
  bool Reap(bool block) {
    int status = 0;
    pid_t pid = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    // With WNOHANG, 0 means that the child is still running.
    if (pid == 0) return false;
    // Once reaped, the pid may be given to another process, so it must not be waited for or
    // signalled again.
    m_bEnded = true;
    if (pid < 0) m_nExitCode = -1;
    else if (WIFEXITED(status)) m_nExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) m_nExitCode = 256 + WTERMSIG(status);
    return true;
  }
};

CChildProcess::CChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const CChildSetup& setup)
    : m_pImpl(new CImpl) {
  std::string native, directory, output;
  if (!posix::NativePath(program.c_str(), &native)) return;
  if (!setup.strDirectory.empty() && !posix::NativePath(setup.strDirectory.c_str(), &directory))
    return;
  if (!setup.strOutput.empty() && !posix::NativePath(setup.strOutput.c_str(), &output)) return;
  std::string argument0 = setup.strArgument0.empty() ? native : setup.strArgument0;
  std::vector<char*> argv;
  argv.push_back(&argument0[0]);
  // argv needs writable char pointers. These copies, like the environment entries below, must
  // outlive the spawn call and must not be resized once pointers into them are taken.
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  std::vector<std::string> parent;
  for (char** entry = environ; entry && *entry; ++entry) parent.push_back(*entry);
  std::vector<std::string> entries = MergeEnvironment(parent, environment);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added. Output is opened before the folder changes,
  // so a relative output path would still count from this process's folder.
  if (setup.bNullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  int error = posix_spawn(&m_pImpl->m_pid, native.c_str(), &actions, nullptr, argv.data(),
                          envp.data());
  if (error == 0) m_pImpl->m_bEnded = false;
  posix_spawn_file_actions_destroy(&actions);
}

CChildProcess::~CChildProcess() {
  Kill();
  delete m_pImpl;
}

bool CChildProcess::Started() const { return m_pImpl->m_pid > 0; }

bool CChildProcess::Wait(unsigned ms, int* exitCode) {
  if (!m_pImpl->m_bEnded) {
    // The same value as INFINITE on Windows: block until the child ends.
    if (ms == 0xFFFFFFFFu) {
      m_pImpl->Reap(true);
    } else {
      struct timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      // Polls about once a millisecond. The child is checked before the clock, so ms = 0 still
      // notices one that has already ended.
      while (!m_pImpl->Reap(false)) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
        long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= (long long)ms) return false;
        usleep(1000);
      }
    }
  }
  if (exitCode) *exitCode = m_pImpl->m_nExitCode;
  return true;
}

void CChildProcess::Kill() {
  if (m_pImpl->m_bEnded) return;
  kill(m_pImpl->m_pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so the blocking reap ends, and it leaves no zombie
  // behind.
  m_pImpl->Reap(true);
}

}  // namespace platform

#endif
