// Helper process of the console tests: prints a message of code-page-932 bytes with printf, the
// way the tool prints its messages, with one double-byte character split over two writes.
#include <stdio.h>

int main() {
  printf("\x90\xB3\x8F\xED\x8F\x49\x97\xB9\x81\x42\n");  // "正常終了。"
  printf("\x95");  // the lead byte of "表" on its own ...
  fflush(stdout);
  printf("\x5C\n");  // ... and its trail byte, which is also the code of a backslash
  return 0;
}
