// Internal to the POSIX layer: simulated crashes for tests.
//
// Every call of the layer that changes the file system (creating, writing, truncating, deleting,
// moving, making or removing folders, changing attributes, flushing or unmapping a view, closing
// a file) first passes FaultPoint(). A test arms it through the environment of a child process:
//   UGBM_KILL_AT_CALL=N   the N-th such call (counted from 1) kills the process with SIGKILL
//                         before the call does anything, as a crash at that moment would;
//   UGBM_CALL_COUNT_FILE=F  at exit the process writes the number of calls it passed to F,
//                         so a test can learn how many kill points a run has.
// Unarmed, a fault point costs one relaxed atomic increment.
#pragma once

namespace posix {

void FaultPoint();

}  // namespace posix
