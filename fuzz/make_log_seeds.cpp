// Writes the seed corpus of the log target: the folders a crash leaves at every call of the
// scenario's commit and of its roll back (log_scenario.h), and at a few calls while the
// transaction runs, each packed as a folder archive (folder_archive.h).
//
//   make_log_seeds FOLDER          writes FOLDER\seed-<kind>-<call> for every distinct state
//                                  that holds a log
//   make_log_seeds -child X END    runs the scenario's transaction over X\T and ends it with END
//                                  ("commit", "rollback"; "exit" ends the process before)
//
// The platform layer counts its calls and kills the process before a chosen one
// (UGBM_KILL_AT_CALL, UGBM_CALL_COUNT_FILE); a run that nothing kills tells how many calls the
// transaction and its end take.
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz/folder_archive.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/log_scenario.h"
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "ugbm/storage/transaction.h"

namespace {

int Child(const std::string& folder, const std::string& end) {
  ugbm::CTransaction transaction;
  if (transaction.Open((folder + "\\T").c_str()) != 0) return 2;
  ugbm::CTransaction::IContext* context = transaction.Begin(1, 0xFFFFFFFF);
  if (context == nullptr) return 3;
  ugbm::fuzz::ChangeLogScenario(context, folder);
  if (end == "exit") exit(0);
  transaction.End(end == "commit");
  return 0;
}

// Runs the child over a fresh scenario folder, killed before call killAt (0: not at all).
// Answers the number of calls it made when it ran to its end, else 0.
unsigned long Run(const std::string& self, const std::string& folder, const std::string& end,
                  unsigned long killAt) {
  ugbm::fuzz::RemoveTree(folder);
  ugbm::fuzz::MakeLogScenario(folder);
  // In the current folder: the layer writes it under the name as given, in its own form.
  const std::string countFile = "ugbm-seed-calls";
  DeleteFileA(countFile.c_str());
  platform::CChildProcess child(self, {"-child", folder, end},
                                {"UGBM_KILL_AT_CALL=" + std::to_string(killAt),
                                 "UGBM_CALL_COUNT_FILE=" + countFile});
  int code = -1;
  if (!child.Started() || !child.Wait(60000, &code)) abort();
  const unsigned long calls = strtoul(ugbm::fuzz::ReadFile(countFile).c_str(), nullptr, 10);
  DeleteFileA(countFile.c_str());
  return code == 0 ? calls : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "-child") return Child(argv[2], argv[3]);
  if (argc != 2) {
    fprintf(stderr, "usage: make_log_seeds FOLDER\n");
    return 64;
  }
  const std::string self = argv[0], out = argv[1];
  const std::string folder = ugbm::fuzz::OwnFolder() + "\\X";
  std::set<std::string> seen;
  int written = 0;
  for (const char* end : {"commit", "rollback"}) {
    const unsigned long running = Run(self, folder, "exit", 0);
    const unsigned long total = Run(self, folder, end, 0);
    if (running == 0 || total <= running) abort();
    std::vector<unsigned long> calls;
    for (unsigned long call = running + 1; call <= total; ++call) calls.push_back(call);
    if (std::string(end) == "commit")
      for (unsigned long call = running / 2; call <= running; call += running / 8) calls.push_back(call);
    for (unsigned long call : calls) {
      if (Run(self, folder, end, call) != 0) continue;  // it was not killed
      if (GetFileAttributesA((folder + "\\T\\log").c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      std::string archive = ugbm::fuzz::PackFolder(folder, "T\\dustbox");
      if (!seen.insert(archive).second) continue;
      std::string name = out + "\\seed-" + end + "-" + std::to_string(call);
      if (!ugbm::fuzz::WriteFile(name, archive)) abort();
      ++written;
    }
  }
  ugbm::fuzz::RemoveTree(folder);
  printf("%d seeds\n", written);
  return 0;
}
