// Registers a dustbox folder and ends the process while the worker is emptying it.
//
//   dustbox_child FOLDER SAMPLE...
//
// Returns from main as soon as one of the SAMPLE files has been deleted; the cleaner's
// destructor then has to stop the worker in the middle of the folder.
#include <chrono>
#include <thread>

#include "platform/win32/win32.h"
#include "ugbm/storage/dustbox.h"

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  ugbm::CDustbox::GetInstance().Register(argv[1]);
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 2; i < argc; ++i) {
      if (GetFileAttributesA(argv[i]) == INVALID_FILE_ATTRIBUTES) return 0;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) return 2;
    std::this_thread::yield();
  }
}
