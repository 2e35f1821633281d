// Fuzz target: the recovery of a transaction folder that holds a left-over log.
//
// Input: a folder archive (folder_archive.h) of a scenario folder X (log_scenario.h) as a crash
// left it: X\T with its log and X\data. The seeds are such folders, made by killing a process at
// every call of the scenario's commit and roll back (make_log_seeds.cpp).
//
// Each input is unpacked into a fresh folder X below the target's own folder. Before anything
// else, the target reads every path record the recovery could act on (those of "clist" up to
// the first damaged one, and the "path" of every key folder and every removed item) and skips
// the input unless each of them names a path below X by its very text, in normal form. So a log
// that names paths outside X cannot reach them, whatever the engine's own check lets through;
// the engine's refusal of such logs is a unit test's business (transaction_test.cpp).
//
// Then CTransaction::Open recovers the log, and the outcome is counted:
//   before / after   X\data is exactly as before the transaction, or as committed;
//   refused          Open failed, and X\data and X\T\log are exactly as they were unpacked;
//   neither          Open recovered X\data into another state (the damage lay in what a log
//                    cannot tell from another transaction's: block bytes, logged sizes, which
//                    items were made, parts missing as a crash leaves them missing), or failed
//                    after it had changed something.
// "neither" is told apart by the data folder the input came with: one that a crash leaves (the
// X\data of a seed, "seed-*" in the corpus folders given on the command line), or another (the
// damage lies outside the log, in the data, or the input was cut short before its data).
// The counts are printed when the process exits. With UGBM_FUZZ_KEEP set in the environment the
// folders stay below the target's own folder for inspection, and the process keeps that folder;
// with UGBM_FUZZ_NEITHER set to a folder, each input of the kind "neither" is written there (as
// "recovered-N" or "failed-N", with "crash-" before N when it came with a crash's data folder).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "fuzz/folder_archive.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/log_scenario.h"
#include "platform/win32/win32.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/transaction.h"
#include "ugbm/storage/transaction_log.h"

namespace {

using ugbm::fuzz::SNAPSHOT;
using ugbm::fuzz::Snapshot;

SNAPSHOT g_before, g_after;  // X\data before the transaction and committed

std::set<SNAPSHOT> g_setCrashStates;  // X\data of every seed

struct COutcomes {
  unsigned long ulSkipped, ulNoLog, ulBefore, ulAfter, ulRefused, ulOther, ulFailedChanged;
  unsigned long ulOtherFromCrashState, ulFailedFromCrashState;
} g_outcomes;

void PrintOutcomes() {
  const COutcomes& o = g_outcomes;
  fprintf(stderr,
          "transaction_log outcomes: before %lu, after %lu, refused %lu, neither %lu "
          "(recovered into another state %lu, failed after a change %lu; of them over the data "
          "folder of a crash %lu and %lu); skipped %lu (paths outside), %lu without a log\n",
          o.ulBefore, o.ulAfter, o.ulRefused, o.ulOther + o.ulFailedChanged, o.ulOther,
          o.ulFailedChanged, o.ulOtherFromCrashState, o.ulFailedFromCrashState, o.ulSkipped,
          o.ulNoLog);
}

// The data folders of the seeds in a folder of the command line.
void CollectCrashStates(const std::string& corpus) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((corpus + "\\seed-*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  const std::string folder = ugbm::fuzz::OwnFolder() + "\\seed";
  do {
    if (!CreateDirectoryA(folder.c_str(), nullptr)) abort();
    ugbm::fuzz::UnpackFolder(ugbm::fuzz::ReadFile(corpus + "\\" + entry.cFileName), folder,
                             size_t(4) << 20);
    g_setCrashStates.insert(Snapshot(folder + "\\data"));
    ugbm::fuzz::RemoveTree(folder);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

// True when text names a path below folder by its very text, in normal form.
bool IsBelow(const std::string& text, const std::string& folder) {
  ugbm::CPath path;
  return path.Set(text.c_str()) == 0 && text == path.GetText() &&
         text.compare(0, folder.size() + 1, folder + "\\") == 0 && text.size() > folder.size() + 1;
}

// The records of a file of path records up to the first that does not parse, each below folder.
bool RecordsBelow(const std::string& file, const std::string& folder) {
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  bool below = true;
  try {
    std::string text;
    while (below && ugbm::ReadPathRecord(handle, &text)) below = IsBelow(text, folder);
  } catch (...) {
  }
  CloseHandle(handle);
  return below;
}

// Every "path" of the entries of a folder of the log (key folders or removed items) below folder.
bool EntryPathsBelow(const std::string& entries, const std::string& folder) {
  bool below = true;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((entries + "\\*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    below = RecordsBelow(entries + "\\" + name + "\\path", folder) && below;
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return below;
}

// Writes an input of the kind "neither" where UGBM_FUZZ_NEITHER says, if it says.
void KeepNeither(const char* kind, const uint8_t* data, size_t size) {
  static const char* const s_pszFolder = getenv("UGBM_FUZZ_NEITHER");
  static unsigned long s_ulKept = 0;
  if (s_pszFolder == nullptr) return;
  ugbm::fuzz::WriteFile(std::string(s_pszFolder) + "\\" + kind + std::to_string(s_ulKept++),
                        std::string(reinterpret_cast<const char*>(data), size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const std::string folder = ugbm::fuzz::OwnFolder() + "\\states";
  ugbm::fuzz::MakeLogScenario(folder);
  g_before = Snapshot(folder + "\\data");
  {
    ugbm::CTransaction transaction;
    if (transaction.Open((folder + "\\T").c_str()) != 0) abort();
    ugbm::CTransaction::IContext* context = transaction.Begin(1, 0xFFFFFFFF);
    if (context == nullptr) abort();
    ugbm::fuzz::ChangeLogScenario(context, folder);
    transaction.End(1);
  }
  g_after = Snapshot(folder + "\\data");
  ugbm::fuzz::RemoveTree(folder);
  for (int i = 1; i < *argc; ++i) {
    if ((*argv)[i][0] != '-') CollectCrashStates((*argv)[i]);
  }
  atexit(PrintOutcomes);
  if (getenv("UGBM_FUZZ_KEEP") != nullptr) fprintf(stderr, "keeping %s\n", ugbm::fuzz::OwnFolder().c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned long s_ulInputs = 0;
  const std::string folder = ugbm::fuzz::OwnFolder() + "\\x" + std::to_string(s_ulInputs++);
  const std::string root = folder + "\\T", log = root + "\\log";
  if (!CreateDirectoryA(folder.c_str(), nullptr)) abort();
  ugbm::fuzz::UnpackFolder(std::string(reinterpret_cast<const char*>(data), size), folder,
                           size_t(4) << 20);

  if (!RecordsBelow(log + "\\clist", folder) || !EntryPathsBelow(log + "\\files", folder) ||
      !EntryPathsBelow(log + "\\dugout", folder)) {
    ++g_outcomes.ulSkipped;
  } else if (GetFileAttributesA(log.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ++g_outcomes.ulNoLog;
  } else {
    const SNAPSHOT dataBefore = Snapshot(folder + "\\data");
    const SNAPSHOT logBefore = Snapshot(log);
    ugbm::CTransaction transaction;
    const int opened = transaction.Open(root.c_str());
    transaction.Close();
    const SNAPSHOT dataAfter = Snapshot(folder + "\\data");
    if (opened == 0 && dataAfter == g_before) {
      ++g_outcomes.ulBefore;
    } else if (opened == 0 && dataAfter == g_after) {
      ++g_outcomes.ulAfter;
    } else if (opened == 0) {
      ++g_outcomes.ulOther;
      const bool fromCrash = g_setCrashStates.count(dataBefore) != 0;
      if (fromCrash) ++g_outcomes.ulOtherFromCrashState;
      KeepNeither(fromCrash ? "recovered-crash-" : "recovered-", data, size);
    } else if (dataAfter == dataBefore && Snapshot(log) == logBefore) {
      ++g_outcomes.ulRefused;
    } else {
      ++g_outcomes.ulFailedChanged;
      const bool fromCrash = g_setCrashStates.count(dataBefore) != 0;
      if (fromCrash) ++g_outcomes.ulFailedFromCrashState;
      KeepNeither(fromCrash ? "failed-crash-" : "failed-", data, size);
    }
  }
  static const bool s_bKeep = getenv("UGBM_FUZZ_KEEP") != nullptr;
  if (!s_bKeep) ugbm::fuzz::RemoveTree(folder);
  return 0;
}
