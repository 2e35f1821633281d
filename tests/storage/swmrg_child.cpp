// A participant of a reader/writer guard for the guard's cross-process tests.
//
//   swmrg_child NAME LOG STEP...
//
// Builds a CSWMRG of NAME, appends "ready" to the file LOG, then runs the steps in order,
// appending one line per lock result:
//   S<t>, X<t>    LockShared / LockExclusive with timeout t; logs "S<t>=<result> <elapsed ms>",
//                 where the result is 1, 0 or "throw"
//   U             Unlock
//   F<path>       waits until the file path exists (exit code 3 after a minute)
//   H             hangs until killed
//   T<ms>,<dir>,<n>  the stress loop below, as participant number n, for ms milliseconds
// Exit code 0 when every step ran, 1 on a bad step, 2 when the stress loop saw an overlap.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/swmrg.h"

namespace {

using ugbm::u32;

typedef std::chrono::steady_clock CClock;

long long MillisecondsSince(CClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(CClock::now() - start).count();
}

void Pause(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HANDLE OpenShared(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void AppendLine(const std::string& path, const std::string& line) {
  HANDLE h = OpenShared(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) exit(4);
  SetFilePointer(h, 0, nullptr, FILE_END);
  std::string text = line + "\n";
  DWORD dw = 0;
  WriteFile(h, text.data(), DWORD(text.size()), &dw, nullptr);
  CloseHandle(h);
}

// The counter file holds one character: '0' when no writer is inside, 'W' while one is.
char ReadCounter(const std::string& path) {
  HANDLE h = OpenShared(path, GENERIC_READ, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) exit(4);
  char c = '0';
  DWORD dw = 0;
  if (!ReadFile(h, &c, 1, &dw, nullptr) || dw != 1) c = '0';
  CloseHandle(h);
  return c;
}

void WriteCounter(const std::string& path, char c) {
  HANDLE h = OpenShared(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) exit(4);
  DWORD dw = 0;
  WriteFile(h, &c, 1, &dw, nullptr);
  CloseHandle(h);
}

bool AnyReaderMarker(const std::string& folder) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\reader_*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Takes the guard in a loop, shared or exclusive with timeouts from 0 up, and checks through
// files that a writer never overlaps anyone: a writer marks the counter file and finds no reader
// marker; a reader sets its marker and finds the counter unmarked.
int Stress(ugbm::CSWMRG& guard, const std::string& spec, const std::string& log) {
  size_t comma1 = spec.find(','), comma2 = spec.rfind(',');
  if (comma1 == std::string::npos || comma2 == comma1) return 1;
  long long duration = atoll(spec.substr(0, comma1).c_str());
  std::string folder = spec.substr(comma1 + 1, comma2 - comma1 - 1);
  std::string index = spec.substr(comma2 + 1);
  std::string counter = folder + "\\counter";
  std::string marker = folder + "\\reader_" + index;
  const u32 kTimeouts[] = {0, 10, 150, 2000};
  std::mt19937 random(u32(atoi(index.c_str())) * 7919u + 1);
  int nShared = 0, nExclusive = 0, nRefused = 0;
  CClock::time_point start = CClock::now();
  while (MillisecondsSince(start) < duration) {
    u32 timeout = kTimeouts[random() % 4];
    if (random() % 2 == 0) {
      if (!guard.LockExclusive(timeout)) {
        ++nRefused;
        continue;
      }
      bool bOk = ReadCounter(counter) == '0';
      WriteCounter(counter, 'W');
      bOk = bOk && !AnyReaderMarker(folder);
      Pause(1);
      bOk = bOk && !AnyReaderMarker(folder) && ReadCounter(counter) == 'W';
      WriteCounter(counter, '0');
      guard.Unlock();
      if (!bOk) return 2;
      ++nExclusive;
    } else {
      if (!guard.LockShared(timeout)) {
        ++nRefused;
        continue;
      }
      HANDLE h = OpenShared(marker, GENERIC_WRITE, CREATE_ALWAYS);
      if (h == INVALID_HANDLE_VALUE) return 4;
      CloseHandle(h);
      bool bOk = ReadCounter(counter) == '0';
      Pause(1);
      bOk = bOk && ReadCounter(counter) == '0';
      DeleteFileA(marker.c_str());
      guard.Unlock();
      if (!bOk) return 2;
      ++nShared;
    }
  }
  AppendLine(log, "stress " + std::to_string(nShared) + " " + std::to_string(nExclusive) + " " +
                      std::to_string(nRefused));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  ugbm::CSWMRG guard(argv[1]);
  std::string log = argv[2];
  AppendLine(log, "ready");
  for (int i = 3; i < argc; ++i) {
    std::string step = argv[i];
    std::string rest = step.substr(1);
    switch (step[0]) {
      case 'S':
      case 'X': {
        u32 timeout = u32(strtoul(rest.c_str(), nullptr, 10));
        CClock::time_point start = CClock::now();
        std::string result;
        try {
          result = std::to_string(step[0] == 'S' ? guard.LockShared(timeout)
                                                 : guard.LockExclusive(timeout));
        } catch (const ugbm::CException&) {
          result = "throw";
        }
        AppendLine(log, step + "=" + result + " " + std::to_string(MillisecondsSince(start)));
        break;
      }
      case 'U':
        guard.Unlock();
        break;
      case 'F': {
        CClock::time_point start = CClock::now();
        while (!Exists(rest)) {
          if (MillisecondsSince(start) > 60000) return 3;
          Pause(5);
        }
        break;
      }
      case 'H':
        for (;;) Pause(1000);
      case 'T': {
        int result = Stress(guard, rest, log);
        if (result != 0) return result;
        break;
      }
      default:
        return 1;
    }
  }
  return 0;
}
