// The main of every test program: remembers where the program lives, so that tests can start the
// helper programs built beside it.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ugbm::test::SetProgramPath(argc > 0 ? argv[0] : "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
