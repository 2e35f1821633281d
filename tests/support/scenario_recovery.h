// What the tests that interrupt the transaction scenario share: the call numbers they interrupt
// at, and the check of what a fresh open of the scenario folder leaves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ugbm/types.h"

namespace ugbm {
namespace test {

// Up to count values spread evenly over [first, last]: all of them when there are no more.
std::vector<u32> Spread(u32 first, u32 last, u32 count);

// Opens the transaction folder X\T afresh, which repairs what an interrupted run left, and
// checks that the log is gone and X\data is exactly before or exactly after (snapshots of it).
// "" when it is, with *committed telling which; else what is wrong.
std::string CheckRecovered(const std::string& folder,
                           const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after, bool* committed);

}  // namespace test
}  // namespace ugbm
