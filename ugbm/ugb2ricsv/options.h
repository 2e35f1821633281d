// The command-line option scanner of the export tool, in the manner of the POSIX getopt. It lives
// in a namespace of its own, so that its names never meet the C library's getopt, optind and
// optarg.
#pragma once

namespace ugbm {
namespace options {

// Index of the next word of argv to scan; starts at 1.
extern int optind;
// The argument of the option just returned, or null.
extern const char* optarg;

// The next option character of argv under optstring: an option letter followed by ':' in
// optstring takes an argument (the rest of its word, or else the next word whatever it begins
// with), left in optarg. '?' for a letter that is not in optstring (or is ':') and for an option
// whose argument is missing; -1 when the options are over: at the first word that does not begin
// with '-', at "-" alone, past the last word, and after "--" (which is stepped over). Several
// options may share one word ("-po2"). Prints nothing. The scan state is process-wide; one
// thread.
int getopt(int argc, char** argv, const char* optstring);

// Back to the state before the first call: optind 1, optarg null, no word being scanned.
void ResetScanner();

}  // namespace options
}  // namespace ugbm
