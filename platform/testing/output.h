// Output of helper processes for tests: run a program with its standard output going to a pipe
// or to a terminal, and collect what it wrote there.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class EOutput { kPipe, kTerminal };

// Runs program (a path as tests get it from HelperProgram) with the arguments and with the
// environment variables of this process plus the given "NAME=value" ones (which take
// precedence), output going to a pipe or to a terminal that passes bytes on unchanged. Waits
// for it to end (it is killed after 20 s) and answers true with everything it wrote in
// *output. False when the program could not be run that way; a terminal is available on POSIX
// only, since on Windows the console is the system's own.
bool RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                  EOutput where, const std::vector<std::string>& environment,
                  std::string* output);

}  // namespace platform
