#include "ugbm/storage/record_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/record_file_fixture.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

using test::CTempFolder;
using test::ReadWholeFile;
using test::RecordFileBytes;
using test::WriteEmptyRecordFile;
using test::WriteWholeFile;

struct CContextDeleter {
  void operator()(CFileSystem::IContext* context) const { DestroyObject(context); }
};
typedef std::unique_ptr<CFileSystem::IContext, CContextDeleter> ContextPtr;

// A file whose writes or seeks fail once a countdown runs out, to drive the failure paths.
class CFaultyFile : public CFileSystem::IFile {
public:
  CFaultyFile(CFileSystem::IFile* file, int* writesLeft, int* seeksLeft)
      : m_pFile(file), m_pWritesLeft(writesLeft), m_pSeeksLeft(seeksLeft) {}
  ~CFaultyFile() override { DestroyObject(m_pFile); }
  u32 Read(void* buffer, u32 length) override { return m_pFile->Read(buffer, length); }
  u32 Write(const void* data, u32 length) override {
    return (*m_pWritesLeft)-- > 0 ? m_pFile->Write(data, length) : 0;
  }
  u64 GetSize() override { return m_pFile->GetSize(); }
  u64 Seek(i64 distance, u32 origin) override {
    if ((*m_pSeeksLeft)-- <= 0) Throw();
    return m_pFile->Seek(distance, origin);
  }
  u64 Tell() override { return m_pFile->Tell(); }
  void Truncate() override { m_pFile->Truncate(); }

private:
  CFileSystem::IFile* m_pFile;
  int* m_pWritesLeft;
  int* m_pSeeksLeft;
};

// A writable plain context whose files are CFaultyFiles sharing one pair of countdowns.
class CFaultyContext : public CFileSystem::IContext {
public:
  int IsWritable() override { return 1; }
  CFileSystem::IFile* OpenFile(const char* path, int writable) override {
    return new CFaultyFile(m_context->OpenFile(path, writable), &m_writesLeft, &m_seeksLeft);
  }
  void CloseFile(CFileSystem::IFile* file) override { DestroyObject(file); }
  int CreateEmptyFile(const char*) override { return 1; }
  void RemoveFile(const char*) override {}
  int MakeFolder(const char*) override { return 1; }
  void RemoveFolder(const char*) override {}

  static const int kMany = 1 << 20;
  int m_writesLeft = kMany;
  int m_seeksLeft = kMany;

private:
  ContextPtr m_context{CFileSystem::CreateFSContext(1)};
};

std::string Records(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& record : records) bytes += record;
  return bytes;
}

class RecordFileTest : public ::testing::Test {
protected:
  static const u32 kSize = 4;

  // Writes a record file of kSize-byte records "r1..", "r2..", ... and the free ids.
  void Write(u32 maxId, const std::vector<u32>& freeIds) {
    WriteWholeFile(m_path, RecordFileBytes(kSize, Numbered(maxId), freeIds));
  }
  static std::string Numbered(u32 maxId) {
    std::string bytes;
    for (u32 id = 1; id <= maxId; ++id) bytes += std::string("r") + static_cast<char>('0' + id) + "..";
    return bytes;
  }
  void Open(int writable = 1) { m_file.Open(writable ? m_writable.get() : m_readOnly.get(), m_path.c_str(), writable); }
  std::string CloseAndRead() {
    m_file.Close();
    return ReadWholeFile(m_path);
  }
  void ExpectClosed() {
    EXPECT_EQ(0u, m_file.GetMaxId());
    EXPECT_EQ(0, m_file.Exists(1));
    EXPECT_EQ(0, m_file.IsLocked(1));
    EXPECT_THROW(m_file.Lock(1, 0), CException);
    EXPECT_THROW(m_file.Add(), CException);
  }

  CTempFolder m_folder;
  std::string m_path = m_folder / "records";
  ContextPtr m_writable{CFileSystem::CreateFSContext(1)};
  ContextPtr m_readOnly{CFileSystem::CreateFSContext(0)};
  CRecordFile m_file;
};

TEST_F(RecordFileTest, OpenRefusesBadFilesAndStaysClosed) {
  std::string good = RecordFileBytes(kSize, Numbered(3), {2});
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"short header", good.substr(0, 15)},
      {"records missing", RecordFileBytes(kSize, Numbered(3), {}).substr(0, 20)},
      {"free count missing", good.substr(0, 16 + 12 + 2)},
      {"free id missing", RecordFileBytes(kSize, Numbered(3), {3, 2}).substr(0, 16 + 12 + 4 + 6)},
      {"free count past the end", RecordFileBytes(kSize, Numbered(3), {}).substr(0, 28) +
                                      std::string("\xFF\xFF\xFF\xFF", 4)},
      {"free id 0", RecordFileBytes(kSize, Numbered(3), {0})},
      {"free id above the highest", RecordFileBytes(kSize, Numbered(3), {4})},
      {"free ids ascending", RecordFileBytes(kSize, Numbered(3), {1, 2})},
      {"free ids repeated", RecordFileBytes(kSize, Numbered(3), {2, 2})},
      {"more free ids than records", RecordFileBytes(kSize, Numbered(1), {1, 1})},
      {"records past 4 GiB", RecordFileBytes(0x10000, std::string(), {}).substr(0, 12) +
                                 std::string("\x00\x00\x01\x00", 4) + std::string(4, '\0')},
      {"record size above 16 MiB, no records", RecordFileBytes((16u << 20) + 1, "", {})},
      {"record size 4 GiB - 1, no records", RecordFileBytes(0xFFFFFFFFu, "", {})},
  };
  std::vector<std::string> signatures;
  for (int i = 0; i < 8; ++i) {
    signatures.push_back(good);
    signatures.back()[i] ^= 0x20;
  }
  for (const Case& c : cases) signatures.push_back(c.bytes);
  for (size_t i = 0; i < signatures.size(); ++i) {
    SCOPED_TRACE(i < 8 ? "signature byte " + std::to_string(i) : cases[i - 8].what);
    WriteWholeFile(m_path, signatures[i]);
    for (int writable : {0, 1}) {
      EXPECT_THROW(Open(writable), CException);
      ExpectClosed();
    }
    EXPECT_EQ(signatures[i], ReadWholeFile(m_path));  // untouched and not held open
  }
}

// The largest record size a file may have, 16 MiB, opens and grows.
TEST_F(RecordFileTest, LargestRecordSizeOpens) {
  WriteWholeFile(m_path, RecordFileBytes(16u << 20, "", {}));
  Open(1);
  EXPECT_EQ(1u, m_file.Add());
  m_file.Close();
  EXPECT_EQ(RecordFileBytes(16u << 20, std::string(16u << 20, '\0'), {}), ReadWholeFile(m_path));
}

TEST_F(RecordFileTest, OpenRefusesBadArguments) {
  Write(1, {});
  EXPECT_THROW(m_file.Open(nullptr, m_path.c_str(), 0), CException);
  EXPECT_THROW(m_file.Open(m_writable.get(), nullptr, 0), CException);
  EXPECT_THROW(m_file.Open(m_readOnly.get(), m_path.c_str(), 1), CException);
  EXPECT_THROW(m_file.Open(m_writable.get(), (m_folder / "missing").c_str(), 0), CException);
  ExpectClosed();
  Open();
  EXPECT_THROW(m_file.Open(nullptr, m_path.c_str(), 0), CException);  // closes first
  ExpectClosed();
}

TEST_F(RecordFileTest, ClosedFileIgnoresEverythingButLockAndAdd) {
  m_file.Close();
  m_file.Remove(1);
  m_file.Unlock(nullptr);
  char buffer[4];
  m_file.Unlock(buffer);
  ExpectClosed();
}

TEST_F(RecordFileTest, EmptyFileGrowsFromOne) {
  WriteEmptyRecordFile(m_path, kSize);
  EXPECT_EQ(20u, ReadWholeFile(m_path).size());
  Open();
  EXPECT_EQ(0u, m_file.GetMaxId());
  EXPECT_EQ(1u, m_file.Add());
  EXPECT_EQ(2u, m_file.Add());
  EXPECT_EQ(RecordFileBytes(kSize, std::string(8, '\0'), {}), CloseAndRead());
}

TEST_F(RecordFileTest, FreeListArithmetic) {
  enum Op { kAdd, kRemove };
  struct Step {
    Op op;
    u32 id;  // the id removed, or the id Add answers
  };
  struct Case {
    const char* what;
    u32 maxId;
    std::vector<u32> freeIds;
    std::vector<Step> steps;
    u32 expectedMaxId;
    std::vector<u32> expectedFree;
  } cases[] = {
      {"add takes the smallest free id", 9, {7, 5, 2}, {{kAdd, 2}}, 9, {7, 5}},
      {"add grows without free ids", 9, {}, {{kAdd, 10}}, 10, {}},
      {"remove of the highest drops free ids below it", 9, {8, 7, 3}, {{kRemove, 9}}, 6, {3}},
      {"then a remove is inserted in order", 9, {8, 7, 3}, {{kRemove, 9}, {kRemove, 4}}, 6, {4, 3}},
      {"remove of the only record", 1, {}, {{kRemove, 1}}, 0, {}},
      {"remove down to nothing", 3, {2, 1}, {{kRemove, 3}}, 0, {}},
      {"refused removes", 5, {3}, {{kRemove, 3}, {kRemove, 0}, {kRemove, 6}}, 5, {3}},
      {"add after shrinking", 5, {4, 2}, {{kRemove, 5}, {kAdd, 2}, {kAdd, 4}}, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.maxId, c.freeIds);
    Open();
    std::string records = Numbered(c.maxId);
    for (const Step& step : c.steps) {
      if (step.op == kAdd) {
        EXPECT_EQ(step.id, m_file.Add());
        records.resize(std::max<size_t>(records.size(), step.id * kSize));
        records.replace((step.id - 1) * kSize, kSize, kSize, '\0');
      } else {
        m_file.Remove(step.id);
      }
    }
    EXPECT_EQ(c.expectedMaxId, m_file.GetMaxId());
    for (u32 id = 0; id <= c.expectedMaxId + 1; ++id) {
      bool free = std::find(c.expectedFree.begin(), c.expectedFree.end(), id) != c.expectedFree.end();
      EXPECT_EQ(id != 0 && id <= c.expectedMaxId && !free, m_file.Exists(id) != 0) << id;
    }
    records.resize(c.expectedMaxId * kSize);
    EXPECT_EQ(RecordFileBytes(kSize, records, c.expectedFree), CloseAndRead());
  }
}

TEST_F(RecordFileTest, ReadOnlyFileChangesNothing) {
  std::string bytes = RecordFileBytes(kSize, Numbered(3), {2}) + "trailing";
  WriteWholeFile(m_path, bytes);
  Open(0);
  EXPECT_EQ(3u, m_file.GetMaxId());
  EXPECT_THROW(m_file.Add(), CException);
  m_file.Remove(3);
  EXPECT_EQ(1, m_file.Exists(3));
  char* record = static_cast<char*>(m_file.Lock(3, 0));
  EXPECT_EQ("r3..", std::string(record, kSize));
  EXPECT_THROW(m_file.Lock(3, 1), CException);  // even while cached
  record[0] = 'X';
  m_file.Unlock(record);
  EXPECT_EQ(bytes, CloseAndRead());
}

TEST_F(RecordFileTest, LockRefusals) {
  Write(3, {2});
  Open();
  EXPECT_THROW(m_file.Lock(0, 0), CException);
  EXPECT_THROW(m_file.Lock(4, 0), CException);
  EXPECT_THROW(m_file.Lock(2, 0), CException);
  EXPECT_EQ(0, m_file.IsLocked(2));
}

TEST_F(RecordFileTest, SharedLocksWriteBackOnceAtTheLastUnlock) {
  Write(2, {});
  Open();
  char* first = static_cast<char*>(m_file.Lock(1, 0));
  char* second = static_cast<char*>(m_file.Lock(1, 1));
  EXPECT_EQ(first, second);
  memcpy(second, "new1", kSize);
  m_file.Unlock(first);
  EXPECT_EQ(1, m_file.IsLocked(1));
  m_file.Unlock(second);
  EXPECT_EQ(0, m_file.IsLocked(1));
  m_file.Unlock(second);  // no longer known: ignored

  // The record now comes from the file again: written back by the last unlock.
  char* again = static_cast<char*>(m_file.Lock(1, 0));
  EXPECT_EQ("new1", std::string(again, kSize));
  again[0] = 'X';  // a read-only lock is never written back
  m_file.Unlock(again);
  again = static_cast<char*>(m_file.Lock(1, 0));
  EXPECT_EQ("new1", std::string(again, kSize));
  m_file.Unlock(again);
  EXPECT_EQ(RecordFileBytes(kSize, "new1r2..", {}), CloseAndRead());
}

TEST_F(RecordFileTest, RecordRemovedWhileLockedIsWrittenBackAtItsPlace) {
  Write(3, {});
  Open();
  char* record = static_cast<char*>(m_file.Lock(2, 1));
  memcpy(record, "kept", kSize);
  m_file.Remove(2);
  EXPECT_EQ(0, m_file.Exists(2));
  EXPECT_EQ(1, m_file.IsLocked(2));
  EXPECT_THROW(m_file.Lock(2, 0), CException);
  m_file.Unlock(record);
  EXPECT_EQ(0, m_file.IsLocked(2));
  EXPECT_EQ(RecordFileBytes(kSize, "r1..keptr3..", {2}), CloseAndRead());
}

TEST_F(RecordFileTest, CloseWritesDirtyLockedRecordsAndDropsAll) {
  Write(3, {});
  Open();
  memcpy(m_file.Lock(1, 1), "dirt", kSize);
  memcpy(m_file.Lock(3, 0), "XXXX", kSize);
  EXPECT_EQ(RecordFileBytes(kSize, "dirtr2..r3..", {}), CloseAndRead());
  Open();
  EXPECT_EQ(0, m_file.IsLocked(1));
  EXPECT_EQ(0, m_file.IsLocked(3));
}

TEST_F(RecordFileTest, FailedCloseStillClosesAndThrows) {
  struct Case {
    const char* what;
    int writesLeft;
    int seeksLeft;
  } cases[] = {
      {"record write-back seek", CFaultyContext::kMany, 0},
      {"header word short", 0, CFaultyContext::kMany},
      {"free list seek", CFaultyContext::kMany, 1},
      {"free list short", 1, CFaultyContext::kMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(2, {});
    CFaultyContext context;
    m_file.Open(&context, m_path.c_str(), 1);
    m_file.Lock(1, 0);  // cached, not dirty: no seek of its own
    m_file.Lock(2, 1);
    if (c.seeksLeft == 0) {
      context.m_seeksLeft = 0;
    } else {
      context.m_seeksLeft = c.seeksLeft + 1;  // past the record's write-back
      context.m_writesLeft = c.writesLeft + 1;
    }
    EXPECT_THROW(m_file.Close(), CException);
    ExpectClosed();
    Open();  // the file was handed back
    m_file.Close();
  }
}

TEST_F(RecordFileTest, FailedWriteBackAtUnlockKeepsTheRecordLocked) {
  Write(2, {});
  CFaultyContext context;
  m_file.Open(&context, m_path.c_str(), 1);
  char* record = static_cast<char*>(m_file.Lock(2, 1));
  memcpy(record, "late", kSize);
  context.m_seeksLeft = 0;
  EXPECT_THROW(m_file.Unlock(record), CException);
  EXPECT_EQ(1, m_file.IsLocked(2));
  context.m_seeksLeft = CFaultyContext::kMany;
  m_file.Unlock(record);
  EXPECT_EQ(0, m_file.IsLocked(2));
  m_file.Close();
  EXPECT_EQ(RecordFileBytes(kSize, "r1..late", {}), ReadWholeFile(m_path));
}

// Drives a record file through random operations against a model of its contents and compares
// the file's bytes with the model after every close. UGBM_RECORD_FILE_SEED repeats a run.
TEST_F(RecordFileTest, RandomOperationsMatchAModel) {
  const char* seedText = getenv("UGBM_RECORD_FILE_SEED");
  const u32 seed = seedText ? static_cast<u32>(strtoul(seedText, nullptr, 10)) : std::random_device()();
  std::cout << "record file model seed: " << seed << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  const u32 size = 5;
  const int kSteps = 12000;

  struct CCached {
    char* buffer;
    std::string bytes;
    u32 locks;
    bool dirty;
  };
  std::vector<std::string> disk;  // record id - 1 to its bytes in the file
  std::set<u32, std::greater<u32>> free;
  std::map<u32, CCached> cache;
  WriteEmptyRecordFile(m_path, size);
  int writable = 1;
  m_file.Open(m_writable.get(), m_path.c_str(), 1);

  u32 lastId = 0;
  for (int step = 0; step < kSteps; ++step) {
    u32 maxId = static_cast<u32>(disk.size());
    ASSERT_EQ(maxId, m_file.GetMaxId()) << step;
    // A third of the steps take the id after the last one, as passes in id order do, so that
    // records are also read ahead of their locks in runs.
    u32 id = below(3) == 0 ? lastId + 1 : static_cast<u32>(below(maxId + 2));
    if (id > maxId + 1) id = 0;
    lastId = id;
    bool inUse = id != 0 && id <= maxId && free.count(id) == 0;
    ASSERT_EQ(inUse, m_file.Exists(id) != 0) << step << " id " << id;
    ASSERT_EQ(cache.count(id) != 0, m_file.IsLocked(id) != 0) << step << " id " << id;
    // Phases that grow the file alternate with phases that shrink it, down to no records.
    const bool growing = (step / 400) % 2 == 0;
    size_t choice = below(12);
    int op = choice < 3 ? 0 : choice < 5 ? 1 : choice < 7 ? 2 : (growing && choice < 10) ? 3 : 5;
    if (!writable && op >= 3) op = 1;
    switch (op) {
      case 0: {  // lock
        int lockWritable = writable && below(2);
        auto it = cache.find(id);
        if (!inUse) {
          EXPECT_THROW(m_file.Lock(id, lockWritable), CException);
          break;
        }
        char* buffer = static_cast<char*>(m_file.Lock(id, lockWritable));
        if (it == cache.end()) {
          it = cache.emplace(id, CCached{buffer, disk[id - 1], 0, false}).first;
        }
        ASSERT_EQ(it->second.buffer, buffer) << step;
        ASSERT_EQ(it->second.bytes, std::string(buffer, size)) << step;
        ++it->second.locks;
        if (lockWritable) {
          it->second.dirty = true;
          for (char& c : it->second.bytes) c = static_cast<char>('a' + below(26));
          memcpy(buffer, it->second.bytes.data(), size);
        }
        break;
      }
      case 1: {  // unlock one of the cached records
        if (cache.empty()) break;
        auto it = std::next(cache.begin(), static_cast<long>(below(cache.size())));
        m_file.Unlock(it->second.buffer);
        if (--it->second.locks == 0) {
          if (it->second.dirty) disk[it->first - 1] = it->second.bytes;
          cache.erase(it);
        }
        break;
      }
      case 2: {  // peek: the latest bytes, the shared buffer of a locked record, no lock
        if (!inUse) {
          EXPECT_THROW(m_file.Peek(id), CException);
          break;
        }
        const char* peeked = static_cast<const char*>(m_file.Peek(id));
        auto it = cache.find(id);
        if (it != cache.end()) {
          ASSERT_EQ(it->second.buffer, peeked) << step;
        }
        ASSERT_EQ(it != cache.end() ? it->second.bytes : disk[id - 1], std::string(peeked, size))
            << step;
        ASSERT_EQ(it != cache.end(), m_file.IsLocked(id) != 0) << step;
        break;
      }
      case 3: {  // add
        u32 added = free.empty() ? maxId + 1 : *free.rbegin();
        if (cache.count(added)) break;  // callers never add over a record still locked
        ASSERT_EQ(added, m_file.Add()) << step;
        if (added > maxId) disk.emplace_back(size, '\0');
        disk[added - 1].assign(size, '\0');
        free.erase(added);
        break;
      }
      case 5: {  // remove an id that is not locked
        if (cache.count(id)) break;
        m_file.Remove(id);
        if (!inUse) break;
        if (id == maxId) {
          u32 newMax = maxId - 1;
          while (newMax > 0 && free.count(newMax)) --newMax;
          free.erase(free.begin(), free.lower_bound(newMax));
          disk.resize(newMax);
        } else {
          free.insert(id);
        }
        break;
      }
    }
    if (below(100) == 0 || step == kSteps - 1) {  // close, compare, reopen
      for (auto& entry : cache) {
        if (entry.second.dirty) disk[entry.first - 1] = entry.second.bytes;
      }
      cache.clear();
      m_file.Close();
      std::vector<u32> freeIds(free.begin(), free.end());
      ASSERT_EQ(RecordFileBytes(size, Records(disk), freeIds), ReadWholeFile(m_path)) << step;
      writable = below(4) != 0;
      m_file.Open(writable ? m_writable.get() : m_readOnly.get(), m_path.c_str(), writable);
      // Half of the opens keep every copy as one used again, as trees do.
      if (below(2) == 0) m_file.KeepCopiesAsUsedAgain();
    }
  }
}

// Passes in id order read records ahead of their locks: what they show is always the latest
// bytes of each record, whether those wait in a copy, in a record still locked or in the file,
// and the file ends with them. The records outgrow the copies of one file, so passes also make
// waiting bytes reach the file while they run. One pass peeks instead of locking.
TEST_F(RecordFileTest, PassesInIdOrderShowTheLatestBytes) {
  const u32 size = 64, count = 40000;
  auto text = [size](u32 id, int round) {
    std::string bytes(size, static_cast<char>('a' + round));
    memcpy(&bytes[0], &id, sizeof id);
    return bytes;
  };
  std::vector<std::string> model(count);
  for (u32 id = 1; id <= count; ++id) model[id - 1] = text(id, 0);
  WriteWholeFile(m_path, RecordFileBytes(size, Records(model), {}));
  Open();
  std::vector<void*> held;
  for (int round = 1; round <= 3; ++round) {
    // A sparse set of changes: some wait in copies, some stay locked across the pass.
    for (u32 id = round; id <= count; id += 7 * round) {
      void* record = m_file.Lock(id, 1);
      model[id - 1] = text(id, round);
      memcpy(record, model[id - 1].data(), size);
      if (id % 5 == 0) held.push_back(record);
      else m_file.Unlock(record);
    }
    for (u32 id = 1; id <= count; ++id) {
      const void* record = round == 2 ? m_file.Peek(id) : m_file.Lock(id, 0);
      ASSERT_EQ(model[id - 1], std::string(static_cast<const char*>(record), size))
          << round << " " << id;
      if (round != 2) m_file.Unlock(record);
    }
    for (void* record : held) m_file.Unlock(record);
    held.clear();
  }
  EXPECT_EQ(RecordFileBytes(size, Records(model), {}), CloseAndRead());
}

// A pass in id order through writable locks that change nothing writes nothing, also when some
// records stay locked while the records after them are read ahead.
TEST_F(RecordFileTest, APassThatChangesNothingWritesNothing) {
  const u32 size = 100, count = 5000;
  std::vector<std::string> model(count);
  for (u32 id = 1; id <= count; ++id) model[id - 1] = std::string(size, static_cast<char>(id));
  WriteWholeFile(m_path, RecordFileBytes(size, Records(model), {}));
  Open();
  const u64 changes = m_file.GetChangeCount();
  std::deque<void*> held;
  for (u32 id = 1; id <= count; ++id) {
    void* record = m_file.Lock(id, 1);
    ASSERT_EQ(model[id - 1], std::string(static_cast<const char*>(record), size)) << id;
    if (id % 97 == 0) held.push_back(record);
    else m_file.Unlock(record);
    if (held.size() > 3) {
      m_file.Unlock(held.front());
      held.pop_front();
    }
  }
  for (void* record : held) m_file.Unlock(record);
  EXPECT_EQ(changes, m_file.GetChangeCount());
  EXPECT_EQ(RecordFileBytes(size, Records(model), {}), CloseAndRead());
}

// A lock once is a read-only lock in all it shows: the buffer a held lock shares, bytes that wait
// in a copy, bytes of the file, also for records whose changed copies went to the file meanwhile.
TEST_F(RecordFileTest, LockOnceShowsWhatLockShows) {
  Write(3, {});
  Open();
  char* record = static_cast<char*>(m_file.Lock(1, 1));
  memcpy(record, "new1", kSize);
  m_file.Unlock(record);
  record = static_cast<char*>(m_file.Lock(2, 1));
  memcpy(record, "new2", kSize);
  for (u32 id : {1u, 2u, 3u}) {
    char* once = static_cast<char*>(m_file.LockOnce(id));
    EXPECT_EQ(std::string(id == 1 ? "new1" : id == 2 ? "new2" : "r3.."), std::string(once, kSize));
    if (id == 2) {
      EXPECT_EQ(record, once);
    }
    m_file.Unlock(once);
  }
  EXPECT_EQ(1, m_file.IsLocked(2));
  m_file.Unlock(record);
  EXPECT_EQ(RecordFileBytes(kSize, "new1new2r3..", {}), CloseAndRead());

  const u32 size = 64, count = 40000;
  std::vector<std::string> model(count, std::string(size, 'a'));
  WriteWholeFile(m_path, RecordFileBytes(size, Records(model), {}));
  Open();
  for (u32 id = 1; id <= count; id += 3) {
    void* changed = m_file.Lock(id, 1);
    model[id - 1].assign(size, static_cast<char>('b' + id % 20));
    memcpy(changed, model[id - 1].data(), size);
    m_file.Unlock(changed);
  }
  for (u32 id = count; id >= 1; --id) {
    void* once = m_file.LockOnce(id);
    ASSERT_EQ(model[id - 1], std::string(static_cast<char*>(once), size)) << id;
    m_file.Unlock(once);
  }
  EXPECT_EQ(RecordFileBytes(size, Records(model), {}), CloseAndRead());
}

// The change count moves at every step that may change what a lock or peek shows of a record
// that is not locked, and at none of the others: an unlock that leaves a copy's bytes as they
// were, or a lock still held with changes, moves nothing.
TEST_F(RecordFileTest, TheChangeCountMovesWhenShownBytesMayChange) {
  auto write = [this](u32 id, const char* bytes) {
    char* record = static_cast<char*>(m_file.Lock(id, 1));
    memcpy(record, bytes, kSize);
    m_file.Unlock(record);
  };
  char* held = nullptr;
  const struct {
    const char* what;
    std::function<void()> step;
    bool moves;
  } steps[] = {
      {"a read-only lock and peek",
       [&] {
         m_file.Unlock(m_file.Lock(1, 0));
         m_file.Peek(2);
       },
       false},
      {"a writable lock left as it was", [&] { m_file.Unlock(m_file.Lock(1, 1)); }, false},
      {"the same bytes written", [&] { write(1, "r1.."); }, false},
      {"other bytes written", [&] { write(1, "new1"); }, true},
      {"a change in a lock still held", [&] {
         held = static_cast<char*>(m_file.Lock(2, 1));
         memcpy(held, "new2", kSize);
       }, false},
      {"its last unlock", [&] { m_file.Unlock(held); }, true},
      {"an add", [&] { m_file.Add(); }, true},
      {"a removal", [&] { m_file.Remove(4); }, true},
      {"a close", [&] { m_file.Close(); }, true},
      {"an open", [&] { Open(); }, true},
  };
  Write(3, {});
  Open();
  for (const auto& each : steps) {
    SCOPED_TRACE(each.what);
    const u64 before = m_file.GetChangeCount();
    each.step();
    EXPECT_EQ(each.moves, m_file.GetChangeCount() != before);
  }
  EXPECT_EQ(RecordFileBytes(kSize, "new1new2r3..", {}), CloseAndRead());

  // Records too large to be copied leave nothing to compare with: every writable unlock moves.
  const u32 size = 2u << 20;
  WriteWholeFile(m_path, RecordFileBytes(size, std::string(size, 'a'), {}));
  Open();
  const u64 before = m_file.GetChangeCount();
  m_file.Unlock(m_file.Lock(1, 1));
  EXPECT_NE(before, m_file.GetChangeCount());
}

}  // namespace
}  // namespace ugbm
