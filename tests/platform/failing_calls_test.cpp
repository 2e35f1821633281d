// Failing calls on request (UGBM_FAIL_AT_CALL, UGBM_FAIL_ERROR): the armed call of a helper
// process answers its failure value with the armed error and changes nothing; the same call made
// again right after works. Unmapping a view and closing a handle are counted but never fail.
#include "platform/testing/failing_calls.h"
#include "platform/testing/output.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace ugbm {
namespace test {
namespace {

const std::string kBefore = " file:10 sub/";

TEST(FailingCallsTest, TheArmedCallFailsAndTheNextOneWorks) {
  if (!platform::FailsCallsOnRequest()) GTEST_SKIP() << "the layer fails no call on request";
  struct {
    const char* call;
    const char* after;  // the folder after the call worked; null: a call that never fails
  } const cases[] = {
      {"CreateFileA new", " file:10 new:0 sub/"},
      {"CreateFileA truncating", " file:0 sub/"},
      {"WriteFile", " file:15 sub/"},
      {"SetEndOfFile", " file:4 sub/"},
      {"FlushFileBuffers", " file:10 sub/"},
      {"DeleteFileA", " sub/"},
      {"MoveFileA", " moved:10 sub/"},
      {"CreateDirectoryA", " file:10 made/ sub/"},
      {"RemoveDirectoryA", " file:10"},
      {"SetFileAttributesA", " file:10r sub/"},
      {"CreateFileMappingA growing", " file:20 sub/"},
      {"FlushViewOfFile", " file:10 sub/"},
      {"UnmapViewOfFile", nullptr},
      {"CloseHandle", nullptr},
  };
  CTempFolder temp;
  // In the current folder: the helper writes it under the name as given, in its own form.
  const std::string countFile =
      "ugbm-calls-" + temp.Path().substr(temp.Path().find_last_of("\\/") + 1);
  for (DWORD error : {ERROR_DISK_FULL, ERROR_ACCESS_DENIED}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.call) + ", error " + std::to_string(error));
      std::string folder = temp / "run";
      RemoveTree(folder);
      ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
      WriteWholeFile(folder + "\\file", "0123456789");
      DeleteFileA(countFile.c_str());
      std::string output;
      ASSERT_TRUE(platform::RunForOutput(
          HelperProgram("failing_calls_child"), {c.call, folder}, platform::EOutput::kPipe,
          {"UGBM_FAIL_AT_CALL=1", "UGBM_FAIL_ERROR=" + std::to_string(error),
           "UGBM_CALL_COUNT_FILE=" + countFile},
          &output));
      std::string expected = c.after ? "fail " + std::to_string(error) + kBefore + "\nok" + c.after
                                     : "ok" + kBefore + "\nok" + kBefore;
      EXPECT_EQ(expected + "\n", output);
      EXPECT_EQ("2\n", ReadWholeFile(countFile));  // both attempts counted, nothing else
    }
  }
  DeleteFileA(countFile.c_str());
}

}  // namespace
}  // namespace test
}  // namespace ugbm
