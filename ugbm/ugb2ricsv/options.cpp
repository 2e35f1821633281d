/*
 * Hands out one option letter per call, resuming from optind (the word) and g_pszScan (the place
 * inside it). A null g_pszScan, or one at the word's end, makes the next call start on
 * argv[optind].
 */
#include "ugbm/ugb2ricsv/options.h"

#include <string.h>

namespace ugbm {
namespace options {

int optind = 1;
const char* optarg = nullptr;

namespace {

// The position in the word being scanned, or null when no word is being scanned.
const char* g_pszScan = nullptr;

}  // namespace

void ResetScanner() {
  optind = 1;
  optarg = nullptr;
  g_pszScan = nullptr;
}

int getopt(int argc, char** argv, const char* optstring) {
  if (!g_pszScan || !*g_pszScan) {
    if (optind >= argc) return -1;
    const char* word = argv[optind];
    if (!word || word[0] != '-' || word[1] == '\0') return -1;
    g_pszScan = word + 1;
    if (strcmp(g_pszScan, "-") == 0) {
      g_pszScan = nullptr;
      ++optind;
      return -1;
    }
  }

  char option = *g_pszScan++;
  // Without the ':' test, strchr would find the argument marker in optstring and accept it as an
  // option.
  const char* spec = option == ':' ? nullptr : strchr(optstring, option);
  if (!spec) {
    if (!*g_pszScan) ++optind;
    return '?';
  }
  if (spec[1] != ':') {
    optarg = nullptr;
    if (!*g_pszScan) ++optind;
    return option;
  }

  // For "-n 20" at index 1, optind becomes 2 here and 3 below; for "-n20" it stays 2.
  ++optind;
  if (*g_pszScan) {
    optarg = g_pszScan;
    g_pszScan = nullptr;
  } else if (optind >= argc) {
    g_pszScan = nullptr;
    return '?';
  } else {
    optarg = argv[optind];
    ++optind;
    g_pszScan = nullptr;
  }
  return option;
}

}  // namespace options
}  // namespace ugbm
