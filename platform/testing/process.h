// Helper processes for tests: start a program, wait for it with a timeout, or kill it outright
// (SIGKILL natively, TerminateProcess on Windows), as a crash would end it. A child that is
// still running when its object goes is killed and reaped, so tests never leave processes behind.
#pragma once

#include <string>
#include <vector>

namespace platform {

// How a child starts beyond its program, arguments and environment; members left empty keep
// this process's own.
struct CChildSetup {
  std::string strArgument0;  // the child's first argument in place of the program's path
  std::string strDirectory;  // the child's current folder (a path in the system's own form);
                             // the program must then be given by an absolute path
  std::string strOutput;     // a file created or emptied for the child's standard output
  bool bNullInput = false;   // standard input from the null device, so a read finds its end
};

class CChildProcess {
public:
  // Starts program (a path in the system's own form, as tests get it from HelperProgram) with
  // the given arguments, in this process's environment plus the given "NAME=value" entries
  // (which replace variables of the same name). Started() tells whether that worked.
  CChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {},
                const CChildSetup& setup = CChildSetup());
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  bool Started() const;

  // Waits at most ms milliseconds for the child to end. True when it has ended; then *exitCode
  // (when given) is its exit code, or 256 + the signal number of a child ended by a signal.
  bool Wait(unsigned ms, int* exitCode = nullptr);

  // Ends the child at once and reaps it. Does nothing when it has ended already.
  void Kill();

private:
  class CImpl;
  CImpl* m_pImpl;
};

}  // namespace platform
