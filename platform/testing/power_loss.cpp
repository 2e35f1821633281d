/*
 * Settles at build time, by platform alone, whether tests can cut power.
 */
#include "platform/testing/power_loss.h"

namespace platform {

#ifdef _WIN32
bool SimulatesPowerLoss() { return false; }
#else
bool SimulatesPowerLoss() { return true; }
#endif

}  // namespace platform
