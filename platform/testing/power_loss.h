// Whether the platform layer can simulate a loss of power for tests: a child process started with
// UGBM_POWER_CUT_AT_CALL (and UGBM_POWER_CUT_PATTERN, UGBM_POWER_CUT_STASH) in its environment
// drops what it has not made durable at that call and dies. The POSIX layer can; on Windows the
// API is the system's own, and tests step aside.
#pragma once

namespace platform {

bool SimulatesPowerLoss();

}  // namespace platform
