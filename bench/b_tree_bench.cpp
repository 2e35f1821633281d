// Random insert, find and erase of 1,000,000 16-byte keys with 4-byte values: a CBPTree through a
// plain file-system context, the same tree inside a transaction folder (each phase one writable
// transaction: Begin, the tree opened through the transaction's context, the phase, Close, End
// with its commit), side by side with SQLite (one transaction per phase, a WITHOUT ROWID table
// in a file). Each phase is one benchmark run once; the ratios of the tree's times to SQLite's
// are printed at the end.
//
// The phases build on each other (find and erase use what insert left), so run the binary whole.
// The stores live in the current folder, under "b_tree_bench.tree", "b_tree_bench.tx" and
// "b_tree_bench.sqlite", and are removed at the end.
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

#include "platform/win32/win32.h"
#include "ugbm/object.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/key_order.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {
namespace {

const u32 kEntries = 1000000;
const u32 kKey = 16;
const u32 kValue = 4;
// Nodes of about 4 KiB: 2n + 1 = 171 index entries of 24 bytes, m + 1 = 146 leaf entries of 28.
const u32 kIndexOrder = 85;
const u32 kLeafOrder = 145;
const char kTreeFolder[] = "b_tree_bench.tree";
const char kTransactionFolder[] = "b_tree_bench.tx";
const char kTransactionTree[] = "b_tree_bench.tx\\tree";
const char kDustbox[] = "b_tree_bench.tx\\dustbox";
const char kSqliteFile[] = "b_tree_bench.sqlite";

enum EPhase { kInsert, kFind, kErase, kPhases };
const char* const kPhaseNames[kPhases] = {"insert", "find", "erase"};
double g_adTreeSeconds[kPhases];
double g_adTransactionSeconds[kPhases];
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
  explicit CTreeStore(const char* folder = kTreeFolder)
      : m_pContext(CFileSystem::CreateFSContext(1)), m_strFolder(folder) {
    if (m_pContext->MakeFolder(folder) != 0) Die("cannot make the tree folder");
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
    m_pContext->RemoveFolder(m_strFolder.c_str());
    DestroyObject(m_pContext);
  }

  void Open(CBPTree& tree) { Open(tree, m_pContext); }
  void Open(CBPTree& tree, CFileSystem::IContext* context) {
    tree.Open(context, m_strFolder.c_str(), 1, &GUID_KEYORDER_BYTES, nullptr);
  }

private:
  std::string Path(const char* name) const { return m_strFolder + "\\" + name; }

  CFileSystem::IContext* m_pContext;
  std::string m_strFolder;
};

CTreeStore* g_pTreeStore;

// The transaction folder with its dustbox and a tree folder in it, made plainly before the first
// phase; each phase runs in a writable transaction of its own and commits.
class CTransactionStore {
public:
  CTransactionStore() {
    if (!CreateDirectoryA(kTransactionFolder, nullptr) || !CreateDirectoryA(kDustbox, nullptr))
      Die("cannot make the transaction folder");
    m_pTree = new CTreeStore(kTransactionTree);
    if (m_transaction.Open(kTransactionFolder) != 0) Die("cannot open the transaction folder");
  }
  ~CTransactionStore() {
    // The dustbox cleaner deletes the committed logs while the folder is open.
    for (int i = 0; i < 3000 && !IsEmptyFolder(kDustbox); ++i) Sleep(10);
    m_transaction.Close();
    delete m_pTree;
    RemoveDirectoryA(kDustbox);
    if (!RemoveDirectoryA(kTransactionFolder))
      fprintf(stderr, "b_tree_bench: %s is left\n", kTransactionFolder);
  }

  // Runs work on the tree in one writable transaction, committed at the end.
  template <class TWork>
  void Run(TWork work) {
    CTransaction::IContext* transaction = m_transaction.Begin(1, 0xFFFFFFFFu);
    if (transaction == nullptr) Die("cannot begin");
    CFileSystem::IContext* context = CFileSystem::CreateTFSContext(transaction);
    {
      CBPTree tree;
      m_pTree->Open(tree, context);
      work(tree);
      tree.Close();
    }
    DestroyObject(context);
    m_transaction.End(1);
  }

private:
  static bool IsEmptyFolder(const char* folder) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((std::string(folder) + "\\*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
      if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) empty = false;
    } while (empty && FindNextFileA(find, &entry));
    FindClose(find);
    return empty;
  }

  CTreeStore* m_pTree;
  CTransaction m_transaction;
};

CTransactionStore* g_pTransactionStore;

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

// The work of each phase on an open tree.
void InsertAll(CBPTree& tree) {
  const CWorkload& work = Workload();
  for (u32 i = 0; i < kEntries; ++i) {
    if (tree.Insert(work.vecKeys[i].data(), kKey, reinterpret_cast<const char*>(&i), kValue,
                    nullptr) != 0) {
      Die("a key repeats");
    }
  }
}

void FindAll(CBPTree& tree) {
  const CWorkload& work = Workload();
  for (u32 i : work.vecFindOrder) {
    CBPTree::CURSOR cursor;
    u32 value = 0;
    if (!tree.Find(work.vecKeys[i].data(), kKey, &cursor, 0)) Die("a key is missing");
    tree.GetValue(&cursor, reinterpret_cast<char*>(&value), kValue);
    if (value != i) Die("a value is wrong");
  }
}

void EraseAll(CBPTree& tree) {
  const CWorkload& work = Workload();
  for (u32 i : work.vecEraseOrder) {
    if (tree.EraseKey(work.vecKeys[i].data(), kKey, 0) != 0) Die("a key is missing");
  }
  if (tree.GetCount() != 0) Die("entries are left");
}

void (*const kPhaseWork[kPhases])(CBPTree&) = {InsertAll, FindAll, EraseAll};

// A phase through the plain context: the tree is opened, worked on and closed.
void TreePhase(benchmark::State& state, EPhase phase) {
  if (phase == kInsert) g_pTreeStore = new CTreeStore;
  TimePhase(state, &g_adTreeSeconds[phase], [&] {
    CBPTree tree;
    g_pTreeStore->Open(tree);
    kPhaseWork[phase](tree);
    tree.Close();
  });
  if (phase == kErase) {
    delete g_pTreeStore;
    g_pTreeStore = nullptr;
  }
}

// A phase in a writable transaction: Begin, open, the work, close, End with the commit.
void TransactionPhase(benchmark::State& state, EPhase phase) {
  if (phase == kInsert) g_pTransactionStore = new CTransactionStore;
  TimePhase(state, &g_adTransactionSeconds[phase],
            [&] { g_pTransactionStore->Run(kPhaseWork[phase]); });
  if (phase == kErase) {
    delete g_pTransactionStore;
    g_pTransactionStore = nullptr;
  }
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
           benchmark::RegisterBenchmark("BPTree/insert", TreePhase, kInsert),
           benchmark::RegisterBenchmark("BPTree/find", TreePhase, kFind),
           benchmark::RegisterBenchmark("BPTree/erase", TreePhase, kErase),
           benchmark::RegisterBenchmark("BPTreeInTransaction/insert", TransactionPhase, kInsert),
           benchmark::RegisterBenchmark("BPTreeInTransaction/find", TransactionPhase, kFind),
           benchmark::RegisterBenchmark("BPTreeInTransaction/erase", TransactionPhase, kErase),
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
  printf("In a transaction folder, each phase one transaction with its commit:\n");
  for (int phase = 0; phase < kPhases; ++phase) {
    printf("  %-6s  %8.3f s / %8.3f s = %6.2f\n", kPhaseNames[phase],
           g_adTransactionSeconds[phase], g_adSqliteSeconds[phase],
           g_adTransactionSeconds[phase] / g_adSqliteSeconds[phase]);
  }
  return 0;
}
