// Whether the tests run on Wine rather than on Windows itself, for the few cases in which Wine
// departs from the documented behaviour of the API and a test has to step aside.
#pragma once

namespace platform {

// True when the Windows build runs under Wine; always false for the POSIX build.
bool RunsUnderWine();

}  // namespace platform
