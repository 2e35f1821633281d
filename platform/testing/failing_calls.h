// Whether the layer below the system fails a chosen file-system call on request, for tests that
// run a program with failing calls (UGBM_FAIL_AT_CALL, UGBM_FAIL_ERROR and the call count of
// UGBM_CALL_COUNT_FILE, read by the program's layer from its environment).
#pragma once

namespace platform {

// True for the POSIX build, whose layer is the project's own; false for the Windows build, whose
// layer is the real API, which has no such mode.
bool FailsCallsOnRequest();

}  // namespace platform
