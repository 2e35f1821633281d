// Writes the example database of the README's run (tests/support/example_database.h):
// make_example_db FOLDER creates FOLDER (its parent must exist) as that database folder. Exit
// code 0 when written, 1 otherwise.
#include <stdio.h>

#include "tests/support/example_database.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_example_db FOLDER\n");
    return 1;
  }
  try {
    ugbm::test::BuildExampleDatabase(argv[1]);
  } catch (...) {
    fprintf(stderr, "make_example_db: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
