// What the fuzz targets share: a folder of their own, and plain file work through the system's
// layer (the same calls the system makes, so the targets run wherever the system does).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace ugbm {
namespace fuzz {

// This process's own folder: made below the system's temporary folder at the first call, and
// removed with everything in it when the process exits normally (unless UGBM_FUZZ_KEEP is set
// in the environment). Every file a target writes lies below it. The text has no trailing separator.
const std::string& OwnFolder();

// Creates or replaces a file with the bytes; false when that failed.
bool WriteFile(const std::string& path, const std::string& bytes);
// The bytes of a file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Removes a file or a folder with everything in it; false when something stayed.
bool RemoveTree(const std::string& path);

// Every file and folder below folder, by relative path: a file's bytes, or "<folder>" for a
// folder.
typedef std::map<std::string, std::string> SNAPSHOT;
SNAPSHOT Snapshot(const std::string& folder);

// Cuts an input into count parts: each part but the last is a u32 length (little-endian, cut
// down to what is left) followed by that many bytes; the last part is the rest.
std::vector<std::string> SplitInput(const uint8_t* data, size_t size, size_t count);

}  // namespace fuzz
}  // namespace ugbm
