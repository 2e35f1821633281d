#include "platform/win32/posix/faults.h"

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
  const char* m_pszCountFile = nullptr;

  CFaultSettings() {
    if (const char* text = getenv("UGBM_KILL_AT_CALL")) m_ulKillAt = strtoul(text, nullptr, 10);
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

}  // namespace

void FaultPoint() {
  unsigned long call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_settings.m_ulKillAt != 0 && call == g_settings.m_ulKillAt) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
}

}  // namespace posix
