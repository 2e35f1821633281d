// Helper process for the transaction tests: holds, tries or opens a transaction folder from a
// process of its own.
//
//   hold T writable ready release [create]   opens T, begins a transaction (waiting without
//                                            limit), creates the file create in it (writable
//                                            only), writes ready, waits for release, commits
//   begin T writable timeout                 exit 0 when Begin gave a context, 1 when it did not
//   guard name ready release                 holds the guard of that name exclusively
//   open T                                   exit code: the result of Open
//   scenario X end ready                     runs the scenario's transaction over X\T (writes
//                                            ready once it has begun and ready.end when it
//                                            comes to its end) and ends it with end:
//                                            "commit", "rollback", or "exit" (the process ends
//                                            before the end, which leaves the log behind)
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/storage/swmrg.h"
#include "ugbm/storage/transaction.h"

namespace {

using ugbm::test::Signal;
using ugbm::test::WaitFor;

int Hold(const char* root, int writable, const char* ready, const char* release,
         const char* create) {
  ugbm::CTransaction transaction;
  if (transaction.Open(root) != 0) return 2;
  ugbm::CTransaction::IContext* context = transaction.Begin(writable, 0xFFFFFFFF);
  if (context == nullptr) return 3;
  if (create != nullptr && context->CreateEmptyFile(create) != 0) return 4;
  Signal(ready);
  WaitFor(release);
  transaction.End(1);
  return 0;
}

int Begin(const char* root, int writable, ugbm::u32 timeout) {
  ugbm::CTransaction transaction;
  if (transaction.Open(root) != 0) return 2;
  ugbm::CTransaction::IContext* context = transaction.Begin(writable, timeout);
  transaction.End(0);
  return context != nullptr ? 0 : 1;
}

int Guard(const char* name, const char* ready, const char* release) {
  ugbm::CSWMRG guard(name);
  if (guard.LockExclusive(0xFFFFFFFF) != 1) return 3;
  Signal(ready);
  WaitFor(release);
  guard.Unlock();
  return 0;
}

int Scenario(const std::string& folder, const std::string& end, const char* ready) {
  ugbm::CTransaction transaction;
  if (transaction.Open((folder + "\\T").c_str()) != 0) return 2;
  ugbm::CTransaction::IContext* context = transaction.Begin(1, 0xFFFFFFFF);
  if (context == nullptr) return 3;
  Signal(ready);
  ugbm::test::ChangeScenario(context, folder);
  if (end == "exit") exit(0);
  Signal((std::string(ready) + ".end").c_str());
  transaction.End(end == "commit");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && (argc == 6 || argc == 7))
      return Hold(argv[2], atoi(argv[3]), argv[4], argv[5], argc == 7 ? argv[6] : nullptr);
    if (mode == "begin" && argc == 5)
      return Begin(argv[2], atoi(argv[3]), static_cast<ugbm::u32>(strtoul(argv[4], nullptr, 10)));
    if (mode == "guard" && argc == 5) return Guard(argv[2], argv[3], argv[4]);
    if (mode == "scenario" && argc == 5) return Scenario(argv[2], argv[3], argv[4]);
    if (mode == "open" && argc == 3) {
      ugbm::CTransaction transaction;
      return transaction.Open(argv[2]);
    }
  } catch (...) {
    return 5;
  }
  return 64;
}
