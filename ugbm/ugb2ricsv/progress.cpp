/*
 * Prints before counting up, so a counter passed in as 1 shows "1/total" first.
 */
#include "ugbm/ugb2ricsv/progress.h"

#include <stdio.h>

#include "platform/win32/win32.h"

namespace ugbm {

int ShowProgress(int* counter, int total) {
  printf("%d/%d\n", *counter, total);
  ++*counter;
  Sleep(5);
  return 1;
}

}  // namespace ugbm
