// Transaction logs laid out by hand, as a transaction would have left them in its folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ugbm/types.h"

namespace ugbm {
namespace test {

// The bytes of a path record: L (u32 little-endian, the text's length plus 1), the text, a NUL.
std::string PathRecord(const std::string& text);

// The bytes of a u64 little-endian.
std::string U64Bytes(u64 value);

// Writes parts of T\log for the transaction folder T (a path text). Failures fail the test.
class CLogBuilder {
public:
  explicit CLogBuilder(const std::string& root) : m_strRoot(root) {}

  // T\log with "files" and "dugout" (either can be left out).
  void MakeLog(bool files = true, bool dugout = true);
  // The "commit" marker.
  void MarkCommitted();
  // A key folder for target with its new size and block files (number to bytes); answers the
  // key folder's path.
  std::string AddKeyFolder(const std::string& key, const std::string& target, u64 size,
                           const std::map<u32, std::string>& blocks, bool blocksFolder = true);
  // A dugout entry whose "path" names former; answers the path of its "hoge", which the caller
  // fills (or leaves missing, as a removal that did not get to move the item).
  std::string AddEntry(const std::string& name, const std::string& former);
  // "clist" listing the paths in order.
  void WriteClist(const std::vector<std::string>& paths);

  // T\log\name.
  std::string Log(const std::string& name = "") const;

private:
  std::string m_strRoot;
};

}  // namespace test
}  // namespace ugbm
