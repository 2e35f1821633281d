// Random insert, find and erase of 1,000,000 16-byte keys with 4-byte values: a CBPTree through a
// plain file-system context, side by side with SQLite (one transaction per phase, a WITHOUT
// ROWID table in a file). Each phase is one benchmark run once; the ratios of the tree's times to
// SQLite's are printed at the end.
//
// The phases build on each other (find and erase use what insert left), so run the binary whole.
// Both stores live in the current folder, under "b_tree_bench.tree" and "b_tree_bench.sqlite",
// and are removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "ugbm/object.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/key_order.h"

namespace ugbm {
namespace {

const u32 kEntries = 1000000;
const u32 kKey = 16;
const u32 kValue = 4;
// Nodes of about 4 KiB: 2n + 1 = 171 index entries of 24 bytes, m + 1 = 146 leaf entries of 28.
const u32 kIndexOrder = 85;
const u32 kLeafOrder = 145;
const char kTreeFolder[] = "b_tree_bench.tree";
const char kSqliteFile[] = "b_tree_bench.sqlite";

enum EPhase { kInsert, kFind, kErase, kPhases };
const char* const kPhaseNames[kPhases] = {"insert", "find", "erase"};
double g_adTreeSeconds[kPhases];
double g_adSqliteSeconds[kPhases];

// The keys (random, distinct) with their values, and the orders in which each phase visits them.
struct CWorkload {
  std::vector<std::string> vecKeys;
  std::vector<u32> vecFindOrder;
  std::vector<u32> vecEraseOrder;

  CWorkload() {
    std::mt19937_64 random(20261218);
    vecKeys.resize(kEntries);
    for (std::string& key : vecKeys) {
      key.resize(kKey);
      for (u32 i = 0; i < kKey; i += 8) {
        u64 bits = random();
        memcpy(&key[i], &bits, 8);
      }
    }
    vecFindOrder.resize(kEntries);
    for (u32 i = 0; i < kEntries; ++i) vecFindOrder[i] = i;
    vecEraseOrder = vecFindOrder;
    std::shuffle(vecFindOrder.begin(), vecFindOrder.end(), random);
    std::shuffle(vecEraseOrder.begin(), vecEraseOrder.end(), random);
  }
};

const CWorkload& Workload() {
  static const CWorkload s_workload;
  return s_workload;
}

void Die(const char* what) {
  fprintf(stderr, "b_tree_bench: %s\n", what);
  exit(1);
}

void PutU32(std::string& bytes, u32 value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(char(value >> (8 * i)));
}

void WriteFile(CFileSystem::IContext* context, const std::string& path, const std::string& bytes) {
  if (context->CreateEmptyFile(path.c_str()) != 0) Die("a store file of an earlier run is left");
  CFileSystem::IFile* file = context->OpenFile(path.c_str(), 1);
  u32 written = file->Write(bytes.data(), u32(bytes.size()));
  context->CloseFile(file);
  if (written != bytes.size()) Die("cannot write a store file");
}

// An empty record file of the given record size.
std::string EmptyRecordFile(u32 recordSize) {
  std::string bytes("\x89\x46LR\r\n\x1A\n", 8);
  PutU32(bytes, recordSize);
  PutU32(bytes, 0);
  PutU32(bytes, 0);
  return bytes;
}

// The plain context and the tree folder of the run.
class CTreeStore {
public:
  CTreeStore() : m_pContext(CFileSystem::CreateFSContext(1)) {
    if (m_pContext->MakeFolder(kTreeFolder) != 0) Die("cannot make the tree folder");
    std::string header("\x89\x42PT\r\n\x1A\n", 8);
    for (u32 word : {kIndexOrder, kLeafOrder, kKey, kValue, 0u}) PutU32(header, word);
    header.append(reinterpret_cast<const char*>(GUID_KEYORDER_BYTES.abBytes), 16);
    for (int i = 0; i < 4; ++i) PutU32(header, 0);
    WriteFile(m_pContext, Path("bptinfo"), header);
    WriteFile(m_pContext, Path("index"), EmptyRecordFile((kKey + 8) * (2 * kIndexOrder + 1) + 12));
    WriteFile(m_pContext, Path("leaf"),
              EmptyRecordFile((kKey + kValue + 8) * (kLeafOrder + 1) + 16));
  }
  ~CTreeStore() {
    for (const char* name : {"bptinfo", "index", "leaf"}) {
      m_pContext->RemoveFile(Path(name).c_str());
    }
    m_pContext->RemoveFolder(kTreeFolder);
    DestroyObject(m_pContext);
  }

  void Open(CBPTree& tree) { tree.Open(m_pContext, kTreeFolder, 1, &GUID_KEYORDER_BYTES, nullptr); }

private:
  static std::string Path(const char* name) { return std::string(kTreeFolder) + "\\" + name; }

  CFileSystem::IContext* m_pContext;
};

CTreeStore* g_pTreeStore;

template <class TWork>
void TimePhase(benchmark::State& state, double* seconds, TWork work) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    *seconds = elapsed.count();
  }
  state.SetItemsProcessed(kEntries);
}

void TreeInsert(benchmark::State& state) {
  const CWorkload& work = Workload();
  g_pTreeStore = new CTreeStore;
  TimePhase(state, &g_adTreeSeconds[kInsert], [&] {
    CBPTree tree;
    g_pTreeStore->Open(tree);
    for (u32 i = 0; i < kEntries; ++i) {
      if (tree.Insert(work.vecKeys[i].data(), kKey, reinterpret_cast<const char*>(&i), kValue,
                      nullptr) != 0) {
        Die("a key repeats");
      }
    }
    tree.Close();
  });
}

void TreeFind(benchmark::State& state) {
  const CWorkload& work = Workload();
  TimePhase(state, &g_adTreeSeconds[kFind], [&] {
    CBPTree tree;
    g_pTreeStore->Open(tree);
    for (u32 i : work.vecFindOrder) {
      CBPTree::CURSOR cursor;
      u32 value = 0;
      if (!tree.Find(work.vecKeys[i].data(), kKey, &cursor, 0)) Die("a key is missing");
      tree.GetValue(&cursor, reinterpret_cast<char*>(&value), kValue);
      if (value != i) Die("a value is wrong");
    }
    tree.Close();
  });
}

void TreeErase(benchmark::State& state) {
  const CWorkload& work = Workload();
  TimePhase(state, &g_adTreeSeconds[kErase], [&] {
    CBPTree tree;
    g_pTreeStore->Open(tree);
    for (u32 i : work.vecEraseOrder) {
      if (tree.EraseKey(work.vecKeys[i].data(), kKey, 0) != 0) Die("a key is missing");
    }
    if (tree.GetCount() != 0) Die("entries are left");
    tree.Close();
  });
  delete g_pTreeStore;
  g_pTreeStore = nullptr;
}

sqlite3* g_pDatabase;

void Exec(const char* sql) {
  if (sqlite3_exec(g_pDatabase, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql);
}

// Runs sql once per key in the given order inside one transaction; check sees each statement
// after its step.
template <class TCheck>
void RunStatements(const char* sql, const std::vector<u32>* order, bool bindValue, TCheck check) {
  const CWorkload& work = Workload();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(g_pDatabase, sql, -1, &statement, nullptr) != SQLITE_OK) Die(sql);
  Exec("BEGIN");
  for (u32 n = 0; n < kEntries; ++n) {
    u32 i = order ? (*order)[n] : n;
    sqlite3_bind_blob(statement, 1, work.vecKeys[i].data(), kKey, SQLITE_STATIC);
    if (bindValue) sqlite3_bind_blob(statement, 2, &i, kValue, SQLITE_TRANSIENT);
    check(statement, sqlite3_step(statement), i);
    sqlite3_reset(statement);
  }
  Exec("COMMIT");
  sqlite3_finalize(statement);
}

void SqliteInsert(benchmark::State& state) {
  remove(kSqliteFile);
  if (sqlite3_open(kSqliteFile, &g_pDatabase) != SQLITE_OK) Die("cannot open the SQLite file");
  Exec("CREATE TABLE entries (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
  TimePhase(state, &g_adSqliteSeconds[kInsert], [] {
    RunStatements("INSERT INTO entries VALUES (?, ?)", nullptr, true,
                  [](sqlite3_stmt*, int r, u32) {
                    if (r != SQLITE_DONE) Die("insert failed");
                  });
  });
}

void SqliteFind(benchmark::State& state) {
  TimePhase(state, &g_adSqliteSeconds[kFind], [] {
    RunStatements("SELECT v FROM entries WHERE k = ?", &Workload().vecFindOrder, false,
                  [](sqlite3_stmt* statement, int r, u32 i) {
                    u32 value = 0;
                    if (r != SQLITE_ROW || sqlite3_column_bytes(statement, 0) != int(kValue)) {
                      Die("a key is missing");
                    }
                    memcpy(&value, sqlite3_column_blob(statement, 0), kValue);
                    if (value != i) Die("a value is wrong");
                  });
  });
}

void SqliteErase(benchmark::State& state) {
  TimePhase(state, &g_adSqliteSeconds[kErase], [] {
    RunStatements("DELETE FROM entries WHERE k = ?", &Workload().vecEraseOrder, false,
                  [](sqlite3_stmt*, int r, u32) {
                    if (r != SQLITE_DONE || sqlite3_changes(g_pDatabase) != 1) Die("erase failed");
                  });
  });
  sqlite3_close(g_pDatabase);
  g_pDatabase = nullptr;
  remove(kSqliteFile);
}

}  // namespace
}  // namespace ugbm

int main(int argc, char** argv) {
  using namespace ugbm;
  Workload();  // the keys are made before anything is timed
  for (auto* run : {
           benchmark::RegisterBenchmark("BPTree/insert", TreeInsert),
           benchmark::RegisterBenchmark("BPTree/find", TreeFind),
           benchmark::RegisterBenchmark("BPTree/erase", TreeErase),
           benchmark::RegisterBenchmark("SQLite/insert", SqliteInsert),
           benchmark::RegisterBenchmark("SQLite/find", SqliteFind),
           benchmark::RegisterBenchmark("SQLite/erase", SqliteErase),
       }) {
    run->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("\n%u random keys of %u bytes with %u-byte values; time of CBPTree / time of SQLite:\n",
         kEntries, kKey, kValue);
  for (int phase = 0; phase < kPhases; ++phase) {
    printf("  %-6s  %8.3f s / %8.3f s = %6.2f\n", kPhaseNames[phase], g_adTreeSeconds[phase],
           g_adSqliteSeconds[phase], g_adTreeSeconds[phase] / g_adSqliteSeconds[phase]);
  }
  return 0;
}
