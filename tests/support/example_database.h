// The example database of the README's run and of the tool's failure tests: a few dozen files
// with Japanese (Shift-JIS) and ASCII paths, one with a double-byte character whose second byte
// is 0x5C, comments with quotes and line breaks, attributes, a same-hash group, a merged
// attribute, an imported file and freed ids.
#pragma once

#include <string>

namespace ugbm {
namespace test {

// Creates folder (its parent must exist) as that database folder. Throws CException on failure.
void BuildExampleDatabase(const std::string& folder);

}  // namespace test
}  // namespace ugbm
