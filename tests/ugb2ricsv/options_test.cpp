// The option scanner of the export tool, called as the tool calls it: until it answers -1.
#include "ugbm/ugb2ricsv/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ugbm {
namespace {

// Each result as a letter, its argument after '=' ("o=2"), then "|" and optind at the end.
std::string Scan(std::vector<std::string> words, const char* optstring = "n:po:") {
  words.insert(words.begin(), "ugb2ricsv");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  options::ResetScanner();
  std::string trace;
  for (int option; (option = options::getopt((int)words.size(), argv.data(), optstring)) != -1;) {
    if (!trace.empty()) trace += ' ';
    trace += (char)option;
    if (option != '?' && options::optarg) trace += std::string("=") + options::optarg;
  }
  return trace + "|" + std::to_string(options::optind);
}

TEST(OptionsTest, ScansAsTheToolReadsIt) {
  struct {
    std::vector<std::string> words;
    const char* trace;
  } const cases[] = {
      {{}, "|1"},
      {{"-n", "10"}, "n=10|3"},
      {{"-n10"}, "n=10|2"},
      {{"-n", "-5"}, "n=-5|3"},  // the next word is the argument, whatever it is
      {{"-po2"}, "p o=2|2"},
      {{"-p", "-o2"}, "p o=2|3"},
      {{"-p", "-o", "2"}, "p o=2|4"},
      {{"-n"}, "?|2"},  // argument missing
      {{"-x", "-p"}, "? p|3"},
      {{"-xp"}, "? p|2"},
      {{"-:"}, "?|2"},               // ':' is never an option
      {{"file", "-n", "10"}, "|1"},  // the options end at the first other word
      {{"--", "-n", "10"}, "|2"},    // "--" ends them and is stepped over
      {{"-", "-n", "10"}, "|1"},     // "-" alone is no option
      {{"-n", "1", "-n", "2"}, "n=1 n=2|5"},
      {{"-p", "x", "-n", "1"}, "p|2"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(c.trace, Scan(c.words));
  }
}

TEST(OptionsTest, OptargIsNullForAnOptionWithoutArgument) {
  std::vector<std::string> words = {"t", "-o", "3", "-p"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  options::ResetScanner();
  EXPECT_EQ('o', options::getopt(4, argv.data(), "n:po:"));
  EXPECT_STREQ("3", options::optarg);
  EXPECT_EQ('p', options::getopt(4, argv.data(), "n:po:"));
  EXPECT_EQ(nullptr, options::optarg);
  EXPECT_EQ(-1, options::getopt(4, argv.data(), "n:po:"));
  EXPECT_EQ(4, options::optind);
}

}  // namespace
}  // namespace ugbm
