// The console: the tool's code-page-932 messages stay exactly those bytes in a pipe, and a
// terminal whose charset is another one shows them as the characters they are.
#include "platform/testing/output.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace ugbm {
namespace test {
namespace {

const char kBytes[] = "\x90\xB3\x8F\xED\x8F\x49\x97\xB9\x81\x42\n\x95\x5C\n";
const char kUtf8[] = "\xE6\xAD\xA3\xE5\xB8\xB8\xE7\xB5\x82\xE4\xBA\x86\xE3\x80\x82\n\xE8\xA1\xA8\n";

TEST(ConsoleTest, PipeGetsTheBytesUnchanged) {
  std::string output;
  ASSERT_TRUE(platform::RunForOutput(HelperProgram("console_child"), {}, platform::EOutput::kPipe,
                                     {}, &output));
  // The C runtime of Windows writes text-mode line ends as CR LF; nothing else may differ.
  for (size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
  EXPECT_EQ(kBytes, output);
}

TEST(ConsoleTest, TerminalShowsTheCharactersInItsCharset) {
  struct {
    const char* locale;
    const char* shown;
  } const cases[] = {
      {"LC_ALL=C.UTF-8", kUtf8},
      {"LC_ALL=ja_JP.UTF-8", kUtf8},
      {"LC_ALL=C", kUtf8},  // a plain terminal is taken to be UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    std::string output;
    if (!platform::RunForOutput(HelperProgram("console_child"), {}, platform::EOutput::kTerminal,
                                {c.locale}, &output))
      GTEST_SKIP() << "no terminal for helper programs here: the console is the system's own";
    EXPECT_EQ(c.shown, output);
  }
}

}  // namespace
}  // namespace test
}  // namespace ugbm
