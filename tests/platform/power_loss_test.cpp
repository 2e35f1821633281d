// Simulated loss of power: a helper makes changes, flushing some of them, and loses power right
// after them. What is left must be what was durable, as the pattern chose: a flush makes its
// file's bytes and every earlier name change durable, nothing else does.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/power_loss.h"
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_scenario.h"

namespace {

typedef std::map<std::string, std::string> SNAPSHOT;

const int KILLED = 256 + 9;

// A folder's expected content as "name=runs" for a file ("a4096b10": 4096 'a' then 10 'b'; '.'
// stands for a zero byte; nothing after '=' is an empty file) or "name/" for a folder.
SNAPSHOT Expected(const std::vector<std::string>& items) {
  SNAPSHOT expected;
  for (const std::string& item : items) {
    if (item.back() == '/') {
      expected[item.substr(0, item.size() - 1)] = "<folder>";
      continue;
    }
    std::string::size_type equals = item.find('=');
    std::string bytes;
    for (std::string::size_type i = equals + 1; i < item.size();) {
      char c = item[i] == '.' ? '\0' : item[i];
      std::string::size_type end = item.find_first_not_of("0123456789", i + 1);
      if (end == std::string::npos) end = item.size();
      bytes.append(std::stoul(item.substr(i + 1, end - i - 1)), c);
      i = end;
    }
    expected[item.substr(0, equals)] = bytes;
  }
  return expected;
}

// A snapshot in the form Expected reads, for messages that can be read.
std::vector<std::string> Described(const SNAPSHOT& snapshot) {
  std::vector<std::string> items;
  for (const auto& item : snapshot) {
    if (item.second == "<folder>") {
      items.push_back(item.first + "/");
      continue;
    }
    std::string text = item.first + "=";
    for (size_t i = 0; i < item.second.size();) {
      size_t end = item.second.find_first_not_of(item.second[i], i);
      if (end == std::string::npos) end = item.second.size();
      text += (item.second[i] == '\0' ? '.' : item.second[i]) + std::to_string(end - i);
      i = end;
    }
    items.push_back(text);
  }
  return items;
}

class PowerLossTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!platform::SimulatesPowerLoss()) GTEST_SKIP() << "the platform layer cannot cut power";
  }

  // Runs the helper's steps in a fresh folder and answers its exit code; arms the cut at call
  // `cut` (0: none) with the pattern, and receives the number of calls of a run that ended.
  int Run(const std::vector<std::string>& steps, unsigned cut, unsigned pattern,
          std::string* folder, unsigned* calls = nullptr) {
    *folder = m_temp / ("run" + std::to_string(m_runs++));
    EXPECT_TRUE(CreateDirectoryA(folder->c_str(), nullptr));
    // In the current folder: the helper writes it under the name as given, in its own form.
    const std::string temp = m_temp.Path();
    const std::string countFile = "ugbm-calls-" + temp.substr(temp.find_last_of("\\/") + 1);
    std::vector<std::string> arguments(1, *folder);
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    std::vector<std::string> environment = {"UGBM_CALL_COUNT_FILE=" + countFile,
                                            "UGBM_POWER_CUT_STASH=" + m_temp / "stash"};
    if (cut != 0) {
      environment.push_back("UGBM_POWER_CUT_AT_CALL=" + std::to_string(cut));
      environment.push_back("UGBM_POWER_CUT_PATTERN=" + std::to_string(pattern));
    }
    platform::CChildProcess child(ugbm::test::HelperProgram("power_loss_child"), arguments,
                                  environment);
    EXPECT_TRUE(child.Started());
    int code = -1;
    EXPECT_TRUE(child.Wait(20000, &code));
    if (calls != nullptr) *calls = std::stoul(ugbm::test::ReadWholeFile(countFile));
    DeleteFileA(countFile.c_str());
    EXPECT_EQ(GetFileAttributesA((m_temp / "stash").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the stash is left";
    return code;
  }

  // The calls of the steps: the last one is the helper's cut point.
  unsigned Calls(const std::vector<std::string>& steps) {
    std::string folder;
    unsigned calls = 0;
    EXPECT_EQ(Run(steps, 0, 0, &folder, &calls), 0);
    return calls;
  }

  // The folder's content after the steps and a cut right after them.
  SNAPSHOT CutAfter(const std::vector<std::string>& steps, unsigned calls, unsigned pattern) {
    std::string folder;
    EXPECT_EQ(Run(steps, calls, pattern, &folder), KILLED) << "pattern " << pattern;
    return ugbm::test::Snapshot(folder);
  }

  ugbm::test::CTempFolder m_temp;
  unsigned m_runs = 0;
};

struct CASE {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> expected[4];  // after patterns 0 (keep all), 1 (drop all), 2 (drop
                                         // the data), 3 (drop the names)
};

TEST_F(PowerLossTest, PatternsDropWhatIsNotDurable) {
  const CASE cases[] = {
      {"a flushed write survives; an unflushed file goes with its name or comes back empty",
       {"mk:f", "fill:f:0:8192:a", "flush:f", "mk:g", "fill:g:0:100:b"},
       {{"f=a8192", "g=b100"}, {"f=a8192"}, {"f=a8192", "g="}, {"f=a8192"}}},
      {"an unflushed write over and past a flushed one",
       {"mk:f", "fill:f:0:8192:a", "flush:f", "fill:f:4096:8192:b"},
       {{"f=a4096b8192"}, {"f=a8192"}, {"f=a8192"}, {"f=a4096b8192"}}},
      {"an unflushed cut, then a write past the end",
       {"mk:f", "fill:f:0:10000:a", "flush:f", "size:f:3000", "fill:f:5000:10:c"},
       {{"f=a3000.2000c10"}, {"f=a10000"}, {"f=a10000"}, {"f=a3000.2000c10"}}},
      {"a move before a flush survives, a move after it is undone",
       {"mk:a", "fill:a:0:10:x", "flush:a", "mv:a:b", "flush:b", "mv:b:c"},
       {{"c=x10"}, {"b=x10"}, {"c=x10"}, {"b=x10"}}},
      {"a deleted file comes back with its durable bytes; a flushed deletion stays",
       {"mk:f", "fill:f:0:5000:a", "mk:g", "mk:h", "flush:f", "rm:g", "flush:h", "fill:f:0:10:b",
        "rm:f"},
       {{"h="}, {"f=a5000", "h="}, {"h="}, {"f=b10a4990", "h="}}},
      {"folders made and removed",
       {"md:old", "mk:keep", "flush:keep", "md:d", "mk:d\\f", "fill:d\\f:0:10:a", "rd:old"},
       {{"keep=", "d/", "d\\f=a10"}, {"keep=", "old/"}, {"keep=", "d/", "d\\f="},
        {"keep=", "old/"}}},
      {"a write through a view that is still mapped",
       {"mk:f", "fill:f:0:131072:a", "flush:f", "map:f:0", "poke:65536:8192:b"},
       {{"f=a65536b8192a57344"}, {"f=a131072"}, {"f=a131072"}, {"f=a65536b8192a57344"}}},
      {"a view written, its file flushed, the view written again",
       {"mk:f", "fill:f:0:131072:a", "flush:f", "map:f:0", "poke:0:4096:b", "flush:f",
        "poke:4096:4096:c"},
       {{"f=b4096c4096a122880"}, {"f=b4096a126976"}, {"f=b4096a126976"},
        {"f=b4096c4096a122880"}}},
      {"a mapping that grows its file",
       {"mk:f", "fill:f:0:100:a", "flush:f", "map:f:70000", "poke:65536:10:b"},
       {{"f=a100.65436b10.4454"}, {"f=a100"}, {"f=a100"}, {"f=a100.65436b10.4454"}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned calls = Calls(c.steps);
    for (unsigned pattern = 0; pattern < 4; ++pattern)
      EXPECT_EQ(Described(CutAfter(c.steps, calls, pattern)),
                Described(Expected(c.expected[pattern])))
          << "pattern " << pattern;
  }
}

// Seeded patterns tear each file on its own: its size anywhere from the durable to the current
// one, every changed page either durable or new; and they undo the latest name changes.
TEST_F(PowerLossTest, RandomPatternsTearFilesApartAndCutTheNames) {
  const std::vector<std::string> steps = {
      "mk:f", "fill:f:0:32768:a", "mk:g", "fill:g:0:8192:a", "mk:r1", "flush:f", "flush:g",
      "fill:f:0:32768:b", "fill:f:32768:8192:c", "fill:g:0:8192:b", "mv:r1:r2", "mv:r2:r3",
      "mv:r3:r4"};
  const unsigned calls = Calls(steps);
  bool torn = false, onlyFKept = false, onlyGKept = false;
  std::set<std::string> names;
  for (unsigned pattern = 4; pattern < 44; ++pattern) {
    SCOPED_TRACE("pattern " + std::to_string(pattern));
    SNAPSHOT left = CutAfter(steps, calls, pattern);
    const std::string f = left["f"], g = left["g"];
    ASSERT_GE(f.size(), 32768u);
    ASSERT_LE(f.size(), 40960u);
    EXPECT_EQ(f.substr(32768), std::string(f.size() - 32768, 'c'));
    std::set<char> fPages, gPages;
    for (size_t page = 0; page < 32768 / 4096; ++page) {
      std::string bytes = f.substr(page * 4096, 4096);
      ASSERT_TRUE(bytes == std::string(4096, 'a') || bytes == std::string(4096, 'b')) << page;
      fPages.insert(bytes[0]);
    }
    ASSERT_EQ(g.size(), 8192u);
    for (size_t page = 0; page < 2; ++page) {
      std::string bytes = g.substr(page * 4096, 4096);
      ASSERT_TRUE(bytes == std::string(4096, 'a') || bytes == std::string(4096, 'b')) << page;
      gPages.insert(bytes[0]);
    }
    std::string name;
    for (const char* r : {"r1", "r2", "r3", "r4"}) {
      if (left.count(r)) {
        EXPECT_TRUE(name.empty()) << "two names of one file";
        name = r;
      }
    }
    EXPECT_FALSE(name.empty());
    names.insert(name);
    torn = torn || fPages.size() == 2 || (f.size() != 32768 && f.size() != 40960);
    const bool fNew = f.size() == 40960 && fPages == std::set<char>{'b'};
    const bool fOld = f.size() == 32768 && fPages == std::set<char>{'a'};
    onlyFKept = onlyFKept || (fNew && gPages == std::set<char>{'a'});
    onlyGKept = onlyGKept || (fOld && gPages == std::set<char>{'b'});
    if (pattern == 4) {
      EXPECT_EQ(CutAfter(steps, calls, pattern), left) << "not reproducible";
    }
  }
  EXPECT_TRUE(torn) << "no file was torn";
  EXPECT_TRUE(onlyFKept && onlyGKept) << "the files were never out of order both ways";
  EXPECT_GT(names.size(), 2u) << "the names were cut in too few places";
}

}  // namespace

// The other threads stop before the cut undoes anything: a thread that keeps reading a file
// whose new bytes the cut drops never sees the old ones come back, which would let it act on a
// state that no loss of power leaves behind (the watcher ends the process with 3 if it does).
TEST_F(PowerLossTest, OtherThreadsStopBeforeTheCut) {
  const std::vector<std::string> steps = {"mk:f", "fill:f:0:8388608:a", "flush:f",
                                          "fill:f:0:8388608:b", "watch:f"};
  const unsigned calls = Calls(steps);
  for (int run = 0; run < 5; ++run) {
    std::string folder;
    EXPECT_EQ(Run(steps, calls, 1, &folder), KILLED) << "run " << run;
    EXPECT_TRUE(ugbm::test::Snapshot(folder)["f"] == std::string(8388608, 'a'))
        << "run " << run << ": the file is not as it was at its flush";
  }
}
