/*
 * Picks sample points from a range of numbers and judges the folder that an interrupted run left.
 * CheckRecovered opens the transaction folder first, since the open does the repair, and only then
 * looks for the log and compares a snapshot with the two allowed states.
 */
#include "tests/support/scenario_recovery.h"

#include "platform/win32/win32.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {
namespace test {

namespace {

typedef std::map<std::string, std::string> SNAPSHOT;

// The first item of data that differs from both states.
std::string Difference(const SNAPSHOT& data, const SNAPSHOT& before, const SNAPSHOT& after) {
  for (const SNAPSHOT* state : {&before, &after}) {
    for (const auto& item : data) {
      auto found = state->find(item.first);
      if (found == state->end()) return "; extra " + item.first;
      if (found->second != item.second) return "; changed " + item.first;
    }
    for (const auto& item : *state)
      if (!data.count(item.first)) return "; missing " + item.first;
  }
  return "";
}

}  // namespace

std::vector<u32> Spread(u32 first, u32 last, u32 count) {
  std::vector<u32> values;
  if (last < first || count == 0) return values;
  u64 span = last - first + 1;
  if (span <= count) {
    for (u32 v = first; v <= last; ++v) values.push_back(v);
    return values;
  }
  // Spread(1, 10, 4) has a span of 10 and offsets 0, 2, 5 and 7, so it gives 1, 3, 6 and 8. The
  // 64-bit span keeps the product from wrapping.
  for (u32 i = 0; i < count; ++i) values.push_back(first + static_cast<u32>(span * i / count));
  return values;
}

std::string CheckRecovered(const std::string& folder, const SNAPSHOT& before, const SNAPSHOT& after,
                           bool* committed) {
  int opened;
  {
    // The scope destroys the transaction object before the files are examined.
    CTransaction transaction;
    opened = transaction.Open((folder + "\\T").c_str());
  }
  // *committed is left unset on this path.
  if (opened != 0) return "the open answered " + std::to_string(opened);
  std::string fault;
  if (GetFileAttributesA((folder + "\\T\\log").c_str()) != INVALID_FILE_ATTRIBUTES)
    fault = "the log is left; ";
  SNAPSHOT data = Snapshot(folder + "\\data");
  *committed = data == after;
  if (data != before && data != after)
    fault += "the data is neither as before nor as committed" + Difference(data, before, after);
  return fault;
}

}  // namespace test
}  // namespace ugbm
