/*
 * Gives a fixed answer, chosen by platform when compiled.
 */
#include "platform/testing/failing_calls.h"

namespace platform {

#ifdef _WIN32
bool FailsCallsOnRequest() { return false; }
#else
bool FailsCallsOnRequest() { return true; }
#endif

}  // namespace platform
