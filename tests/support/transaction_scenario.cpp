/*
 * Builds a folder of stores and plain files, changes it through a transaction's context, and tells
 * whether the files on disk are in the committed state. MakeScenario runs first, then
 * ChangeScenario, which leaves the commit to its caller; the checks open the stores without a
 * transaction. Contents come from shared generators keyed by a number and a round: 0 for the start
 * state, 1 or 2 for changes. The checker repeats the ids, offsets and sizes of the changes, so
 * both have to be edited together.
 */
#include "tests/support/transaction_scenario.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/b_tree_checker.h"
#include "tests/support/b_tree_fixture.h"
#include "tests/support/record_file_fixture.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/key_order.h"
#include "ugbm/storage/record_file.h"

namespace ugbm {
namespace test {

namespace {

const u32 RECORD_SIZE = 100;
const u32 RECORDS = 1500;  // about 2.3 blocks of 64 KiB
const u32 TREE_KEYS = 400;
const CBPTreeShape TREE_SHAPE = {2, 4, 16, 8, 0, GUID_KEYORDER_BYTES};

// Five padded digits make byte order equal numeric order and give the 6 bytes that the tree calls
// pass, for n up to 99999.
std::string Key(u32 n) {
  char key[16];
  snprintf(key, sizeof key, "k%05u", n);
  return key;
}

// Both numbers are masked to 16 bits, so the text is 8 digits and fits the buffer with its NUL: n
// 301 in round 2 gives "012d0002".
std::string Value(u32 n, u32 round) {
  char value[9];
  snprintf(value, sizeof value, "%04x%04x", n & 0xFFFF, round & 0xFFFF);
  return std::string(value, 8);
}

// Sets all RECORD_SIZE bytes, so stale tails show up too: id 1 in round 0 is "record 1 round 0", a
// NUL and 83 bytes of 05.
void FillRecord(void* record, u32 id, u32 round) {
  memset(record, static_cast<int>(id * 5 + round), RECORD_SIZE);
  snprintf(static_cast<char*>(record), RECORD_SIZE, "record %u round %u", id, round);
}

std::string Bytes(u32 size, u32 seed) {
  std::string bytes(size, '\0');
  // The product alone repeats every 256 bytes; i >> 9 adds one per 512 bytes, so neighbouring
  // 512-byte stretches differ.
  for (u32 i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * seed + (i >> 9));
  return bytes;
}

void MakeFolder(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path << " error " << GetLastError();
}

// Creates a file in the transaction and writes bytes to it.
void CreateWith(CTransaction::IContext* context, const std::string& path,
                const std::string& bytes) {
  Check(context->CreateEmptyFile(path.c_str()) == 0);
  CTransaction::IFile* file = context->OpenFile(path.c_str(), 1);
  u32 written = file->Write(bytes.data(), static_cast<u32>(bytes.size()));
  context->CloseFile(file);
  Check(written == bytes.size());
}

// Writes bytes at offset of an existing file, then cuts or grows it to size.
void Rewrite(CTransaction::IContext* context, const std::string& path, u64 offset,
             const std::string& bytes, u64 size) {
  CTransaction::IFile* file = context->OpenFile(path.c_str(), 1);
  file->Seek(static_cast<i64>(offset), 0);
  u32 written = file->Write(bytes.data(), static_cast<u32>(bytes.size()));
  // Truncate puts the end at the current position, so this seek chooses the new size, below or
  // beyond the old end.
  file->Seek(static_cast<i64>(size), 0);
  file->Truncate();
  context->CloseFile(file);
  Check(written == bytes.size());
}

// Owns a file system context without a transaction. Declare it before the stores that use it:
// locals are destroyed in reverse order, so the stores go first, also when an exception passes.
class CPlainContext {
public:
  explicit CPlainContext(int writable) : m_pContext(CFileSystem::CreateFSContext(writable)) {}
  ~CPlainContext() { DestroyObject(m_pContext); }
  CFileSystem::IContext* Get() const { return m_pContext; }

private:
  CFileSystem::IContext* m_pContext;
};

}  // namespace

void MakeScenario(const std::string& folder) {
  MakeFolder(folder);
  MakeFolder(folder + "\\T");
  MakeFolder(folder + "\\T\\dustbox");
  const std::string data = folder + "\\data";
  MakeFolder(data);

  std::string records(RECORD_SIZE * RECORDS, '\0');
  // Ids start at 1: record 1500 fills bytes 149900 to 149999.
  for (u32 id = 1; id <= RECORDS; ++id) FillRecord(&records[(id - 1) * RECORD_SIZE], id, 0);
  WriteWholeFile(data + "\\rec", RecordFileBytes(RECORD_SIZE, records, {}));

  WriteEmptyBPTree(data + "\\tree", TREE_SHAPE);
  CPlainContext context(1);
  CBPTree tree;
  tree.Open(context.Get(), (data + "\\tree").c_str(), 1, &GUID_KEYORDER_BYTES, nullptr);
  // Even keys only, so that the transaction can insert the odd ones between them.
  for (u32 n = 0; n < TREE_KEYS; n += 2) {
    std::string key = Key(n), value = Value(n, 0);
    CBPTree::CURSOR cursor;
    ASSERT_EQ(tree.Insert(key.data(), 6, value.data(), 8, &cursor), 0);
  }
  tree.Close();

  WriteWholeFile(data + "\\old1.txt", "old one");
  WriteWholeFile(data + "\\old2.txt", "old two");
  WriteWholeFile(data + "\\plain.bin", Bytes(200000, 3));
  WriteWholeFile(data + "\\grow.bin", Bytes(10, 5));
  MakeFolder(data + "\\olddir");
  WriteWholeFile(data + "\\olddir\\a.txt", "a");
  MakeFolder(data + "\\olddir\\sub");
  WriteWholeFile(data + "\\olddir\\sub\\b.txt", "b");
  MakeFolder(data + "\\keep");
  WriteWholeFile(data + "\\keep\\x.txt", "x");
  WriteWholeFile(data + "\\keep\\y.txt", "y");
  MakeFolder(data + "\\olddir2");
}

void ChangeScenario(CTransaction::IContext* context, const std::string& folder) {
  const std::string data = folder + "\\data";
  CFileSystem::IContext* fs = CFileSystem::CreateTFSContext(context);
  // The stores live inside this block, so they are destroyed before fs both on the normal way out
  // and when an exception unwinds to the handler.
  try {
    CRecordFile records;
    records.Open(fs, (data + "\\rec").c_str(), 1);
    for (u32 id = 1; id <= RECORDS; id += 7) {
      void* record = records.Lock(id, 1);
      FillRecord(record, id, 1);
      records.Unlock(record);
    }
    // Frees 31 ids, among them 15, 22, 29 and 36 that were just changed. The 200 additions are
    // expected to refill them and to add 169 ids after 1500.
    for (u32 id = 10; id <= 40; ++id) records.Remove(id);
    for (u32 i = 0; i < 200; ++i) {
      u32 id = records.Add();
      void* record = records.Lock(id, 1);
      FillRecord(record, id, 2);
      records.Unlock(record);
    }
    records.Close();

    CBPTree tree;
    tree.Open(fs, (data + "\\tree").c_str(), 1, &GUID_KEYORDER_BYTES, nullptr);
    for (u32 n = 1; n < TREE_KEYS; n += 2) {
      std::string key = Key(n), value = Value(n, 1);
      CBPTree::CURSOR cursor;
      Check(tree.Insert(key.data(), 6, value.data(), 8, &cursor) == 0);
    }
    // 400 * 2 / 3 is 266, so the 133 even keys from 0 to 264 go and the later ones stay.
    for (u32 n = 0; n < TREE_KEYS * 2 / 3; n += 2) Check(tree.EraseKey(Key(n).data(), 6, 0) == 0);
    for (u32 n = TREE_KEYS - 100; n < TREE_KEYS; ++n)
      tree.WriteValue(Key(n).data(), 6, Value(n, 2).data(), 8, 0);
    tree.Close();
  } catch (...) {
    DestroyObject(fs);
    throw;
  }
  DestroyObject(fs);

  CreateWith(context, data + "\\new1.txt", "new one");
  Check(context->MakeFolder((data + "\\newdir").c_str()) == 0);
  CreateWith(context, data + "\\newdir\\inner.txt", "inner");
  CreateWith(context, data + "\\tmp.txt", "short-lived");
  // Created and removed in one transaction, the file must leave nothing behind.
  context->RemoveFile((data + "\\tmp.txt").c_str());
  context->RemoveFile((data + "\\old1.txt").c_str());
  context->RemoveFolder((data + "\\olddir").c_str());
  // The commit has to end with the new contents at this path, not with the path missing.
  context->RemoveFile((data + "\\old2.txt").c_str());
  CreateWith(context, data + "\\old2.txt", "recreated");
  Rewrite(context, data + "\\plain.bin", 70000, Bytes(20000, 11), 150000);
  // Writes bytes 5 to 104, across the old end at 10; the rest up to 100000 is expected to read as
  // zeros.
  Rewrite(context, data + "\\grow.bin", 5, Bytes(100, 13), 100000);
  context->RemoveFile((data + "\\keep\\x.txt").c_str());
  context->RemoveFolder((data + "\\keep").c_str());
  // The folder is older than the transaction, its contents are not.
  CreateWith(context, data + "\\olddir2\\made.txt", "made");
  context->RemoveFolder((data + "\\olddir2").c_str());
}

static std::string CheckCommittedStores(const std::string& data);

std::string CheckScenarioCommitted(const std::string& folder) {
  const std::string data = folder + "\\data";
  std::map<std::string, std::string> files = Snapshot(data);
  std::string plain = Bytes(200000, 3);
  plain.replace(70000, 20000, Bytes(20000, 11));
  plain.resize(150000);
  std::string grow = Bytes(10, 5).substr(0, 5) + Bytes(100, 13);
  grow.resize(100000, '\0');
  // An empty text marks an item that must be absent. Naming a removed folder is enough, since
  // Snapshot lists nothing below a folder that is gone.
  const std::map<std::string, std::string> expected = {{"new1.txt", "new one"},
                                                       {"newdir", "<folder>"},
                                                       {"newdir\\inner.txt", "inner"},
                                                       {"old2.txt", "recreated"},
                                                       {"plain.bin", plain},
                                                       {"grow.bin", grow},
                                                       {"olddir", ""},
                                                       {"olddir2", ""},
                                                       {"keep", ""},
                                                       {"old1.txt", ""},
                                                       {"tmp.txt", ""}};
  for (const auto& item : expected) {
    auto found = files.find(item.first);
    if (item.second.empty() ? found != files.end()
                            : found == files.end() || found->second != item.second)
      return "data\\" + item.first + " is not as committed";
  }

  try {
    return CheckCommittedStores(data);
  } catch (...) {
    return "a store cannot be read";
  }
}

// The record file and the tree of data against the committed state.
static std::string CheckCommittedStores(const std::string& data) {
  CPlainContext context(0);
  CRecordFile records;
  records.Open(context.Get(), (data + "\\rec").c_str(), 0);
  // 1669: the 31 additions that reuse freed ids do not raise the highest id.
  if (records.GetMaxId() != RECORDS + 200 - 31) return "the record file has the wrong size";
  for (u32 id = 1; id <= records.GetMaxId(); ++id) {
    // The last change wins: id 15 was rewritten in round 1, then removed and added again, so it
    // has round 2, while 8 has round 1 and 9 round 0.
    u32 round = id > RECORDS || (id >= 10 && id <= 40) ? 2 : (id - 1) % 7 == 0 ? 1 : 0;
    char expectedRecord[RECORD_SIZE];
    FillRecord(expectedRecord, id, round);
    const void* record = records.Lock(id, 0);
    bool same = memcmp(record, expectedRecord, RECORD_SIZE) == 0;
    records.Unlock(record);
    if (!same) return "record " + std::to_string(id) + " is not as committed";
  }
  records.Close();

  CBPTree tree;
  tree.Open(context.Get(), (data + "\\tree").c_str(), 0, &GUID_KEYORDER_BYTES, nullptr);
  std::vector<CBPTreeEntry> entries;
  std::string fault = CheckBPTree(tree, &entries);
  tree.Close();
  if (!fault.empty()) return fault;
  std::vector<CBPTreeEntry> model;
  for (u32 n = 0; n < TREE_KEYS; ++n) {
    if (n % 2 == 0 && n < TREE_KEYS * 2 / 3) continue;
    // Kept in key order, as the comparison goes by position. Of the 267 entries, n from 300 on has
    // round 2; below that, odd n has round 1 and even n round 0.
    model.push_back({Key(n), Value(n, n >= TREE_KEYS - 100 ? 2 : n % 2)});
  }
  if (entries.size() != model.size()) return "the tree has the wrong number of entries";
  for (size_t i = 0; i < model.size(); ++i)
    if (entries[i].strKey != model[i].strKey || entries[i].strValue != model[i].strValue)
      return "tree entry " + model[i].strKey + " is not as committed";
  return "";
}

// Compares with no particular state, so it can run before the transaction as well as after it.
// Free ids are passed over, and an exception from a store becomes the returned text.
std::string CheckScenarioStores(const std::string& folder) {
  const std::string data = folder + "\\data";
  CPlainContext context(0);
  try {
    CRecordFile records;
    records.Open(context.Get(), (data + "\\rec").c_str(), 0);
    for (u32 id = 1; id <= records.GetMaxId(); ++id) {
      if (!records.Exists(id)) continue;
      records.Unlock(records.Lock(id, 0));
    }
    records.Close();
    CBPTree tree;
    tree.Open(context.Get(), (data + "\\tree").c_str(), 0, &GUID_KEYORDER_BYTES, nullptr);
    std::string fault = CheckBPTree(tree);
    tree.Close();
    return fault;
  } catch (...) {
    return "a store cannot be read";
  }
}

// Walks the tree with a stack of relative paths instead of recursion; the empty path stands for
// the folder itself.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> items;
  std::vector<std::string> pending(1, "");
  while (!pending.empty()) {
    std::string relative = pending.back();
    pending.pop_back();
    std::string path = relative.empty() ? folder : folder + "\\" + relative;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path + "\\*.*").c_str(), &entry);
    // A folder that cannot be listed adds no entries, so a missing root gives an empty map.
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::string name = entry.cFileName;
      // Following these would visit the folder and its parent again without end.
      if (name == "." || name == "..") continue;
      std::string item = relative.empty() ? name : relative + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        items[item] = "<folder>";
        pending.push_back(item);
      } else {
        items[item] = ReadWholeFile(folder + "\\" + item);
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  return items;
}

void CopyTree(const std::string& from, const std::string& to) {
  MakeFolder(to);
  // The map is sorted and a folder's path is a prefix of the paths below it, so each folder is
  // made before its contents.
  for (const auto& item : Snapshot(from)) {
    if (item.second == "<folder>")
      MakeFolder(to + "\\" + item.first);
    else
      WriteWholeFile(to + "\\" + item.first, item.second);
  }
}

}  // namespace test
}  // namespace ugbm
