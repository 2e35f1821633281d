/*
 * Counts calls and, at numbers chosen through the environment, ends the process or makes one call
 * fail. Both entry points go through PassCall, so power loss, kills and failures share one
 * numbering. The settings are filled during static initialization and only read afterwards. A call
 * is counted first, may then lose power or be killed, and only after that can FaultPoint tell it
 * to fail.
 */
#include "platform/win32/posix/faults.h"

#include "platform/win32/posix/power_loss.h"
#include "platform/win32/posix/types.h"

#include <atomic>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace posix {
namespace {

std::atomic<unsigned long> g_calls{0};

// Reads the environment once, before main.
struct CFaultSettings {
  unsigned long m_ulKillAt = 0;
  unsigned long m_ulFailAt = 0;
  DWORD m_dwFailError = ERROR_DISK_FULL;
  const char* m_pszCountFile = nullptr;

  CFaultSettings() {
    if (const char* text = getenv("UGBM_KILL_AT_CALL")) m_ulKillAt = strtoul(text, nullptr, 10);
    if (const char* text = getenv("UGBM_FAIL_AT_CALL")) m_ulFailAt = strtoul(text, nullptr, 10);
    if (const char* text = getenv("UGBM_FAIL_ERROR"))
      m_dwFailError = static_cast<DWORD>(strtoul(text, nullptr, 10));
    m_pszCountFile = getenv("UGBM_CALL_COUNT_FILE");
    if (m_pszCountFile) atexit(WriteCount);
  }

  static void WriteCount();
};

CFaultSettings g_settings;

void CFaultSettings::WriteCount() {
  if (FILE* file = fopen(g_settings.m_pszCountFile, "w")) {
    fprintf(file, "%lu\n", g_calls.load());
    fclose(file);
  }
}

// Counts one call and kills the process at the armed kill point; answers the call's number.
unsigned long PassCall() {
  // fetch_add answers the value before the increment, so the first call gets number 1 and a
  // setting of 0 matches no call.
  unsigned long call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (PowerLossArmed()) PowerLossAtCall(call);  // may lose power here (power_loss.h)
  if (g_settings.m_ulKillAt != 0 && call == g_settings.m_ulKillAt) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  return call;
}

}  // namespace

bool FaultPoint() {
  unsigned long call = PassCall();
  if (g_settings.m_ulFailAt != 0 && call == g_settings.m_ulFailAt) {
    SetLastError(g_settings.m_dwFailError);
    return false;
  }
  return true;
}

void CountPoint() { PassCall(); }

}  // namespace posix
