// Names of kernel objects for tests: unique to one use, so that test programs running at the
// same time never meet through an object.
#pragma once

#include <atomic>
#include <random>
#include <stdio.h>
#include <string>

namespace ugbm {
namespace test {

inline std::string UniqueObjectName(const char* purpose) {
  static std::atomic<unsigned> s_counter{0};
  static const unsigned s_seed = std::random_device()();
  char name[96];
  snprintf(name, sizeof name, "ugbm-test-%s-%08x-%u", purpose, s_seed, s_counter++);
  return name;
}

}  // namespace test
}  // namespace ugbm
