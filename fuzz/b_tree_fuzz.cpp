// Fuzz target: a B+ tree folder read from damaged bytes.
//
// Input: three parts (fuzz_support.h, SplitInput), the files "bptinfo", "index" and "leaf" of a
// tree folder; then the bytes left over after the three as keys. The tree is opened read-only
// with the key order its header names and walked whole (First, then MoveNext to the end, reading
// every key and value), and some keys are looked up; then it is opened writable, keys are
// inserted and erased, and it is closed. A failure the tree refuses with its exception is no
// finding; a walk that does not end is (the run's time limit catches it).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/object.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/guid.h"

namespace {

using ugbm::CBPTree;
using ugbm::CGuid;
using ugbm::u32;

u32 Word(const std::string& bytes, size_t at) {
  if (bytes.size() < at + 4) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

void Walk(CBPTree& tree, u32 maxKey, u32 maxValue) {
  std::vector<char> key(maxKey + 1), value(maxValue + 1);
  if (tree.GetCount() == 0) return;
  CBPTree::CURSOR cursor = {0, 0};
  tree.First(&cursor);
  do {
    tree.GetKey(&cursor, key.data(), maxKey);
    tree.GetValue(&cursor, value.data(), maxValue);
  } while (tree.MoveNext(&cursor, 1, 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ugbm::CFileSystem::IContext* context = ugbm::CFileSystem::CreateFSContext(1);
  static const std::string folder = [] {
    std::string path = ugbm::fuzz::OwnFolder() + "\\tree";
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
  }();
  std::vector<std::string> parts = ugbm::fuzz::SplitInput(data, size, 4);
  static const char* const names[] = {"bptinfo", "index", "leaf"};
  for (int i = 0; i < 3; ++i) ugbm::fuzz::WriteFile(folder + "\\" + names[i], parts[i]);
  const std::string& keys = parts[3];

  CGuid order = {};
  if (parts[0].size() >= 44) memcpy(order.abBytes, parts[0].data() + 28, sizeof order.abBytes);
  const u32 maxKey = Word(parts[0], 16), maxValue = Word(parts[0], 20);
  // Open refuses a header whose record sizes the files do not have; the files hold at most 16 MiB
  // records, so K and V are bounded once a tree is open.
  for (u32 writable = 0; writable < 2; ++writable) {
    CBPTree tree;
    try {
      tree.Open(context, folder.c_str(), writable, &order, nullptr);
      if (!writable) Walk(tree, maxKey, maxValue);
      for (size_t at = 0; at < keys.size() && at < 64; ++at) {
        u32 length = static_cast<unsigned char>(keys[at]) % 8;
        if (length > keys.size() - at) length = static_cast<u32>(keys.size() - at);
        if (length > maxKey) length = maxKey;
        const char* key = keys.data() + at;
        CBPTree::CURSOR cursor = {0, 0};
        if (!writable) {
          tree.Find(key, length, &cursor, at % 3);
        } else if (keys[at] & 0x40) {
          tree.EraseKey(key, length, 0);
        } else {
          tree.Insert(key, length, key, length <= maxValue ? length : 0, &cursor);
        }
      }
      if (writable) Walk(tree, maxKey, maxValue);
      tree.Close();
    } catch (const ugbm::CException&) {
    }
  }
  return 0;
}
