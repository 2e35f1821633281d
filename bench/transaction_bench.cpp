// Committing a transaction that rewrites a 64 MiB file block by block, side by side with the
// physical limit and with SQLite:
//   - transaction: Begin, one CLoggedFile writes every block of the existing file (the blocks go
//     into the log), the file is closed, End commits (the log made durable, the marker, each
//     block copied into the file through a view, the file made durable, the log discarded); the
//     write and the commit are timed apart;
//   - copy: the same 64 MiB read from one file and written to another with plain reads and
//     writes, in blocks of the same size; and the same copy made durable (FlushFileBuffers of
//     the copy before it closes), the physical limit of a commit that must survive a loss of
//     power;
//   - SQLite: a table of one row per block, every row's blob rewritten in one transaction and
//     committed, with SQLite's defaults (rollback journal, full synchronisation).
// Each is run a few times from the same starting state; the best run counts. The ratios are
// printed at the end.
//
// Everything lives in the current folder, under "transaction_bench.tmp" and
// "transaction_bench.sqlite", and is removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {
namespace {

const u64 kFileSize = 64u << 20;
const int kRuns = 3;
const char kFolder[] = "transaction_bench.tmp";
const char kTransactionFolder[] = "transaction_bench.tmp\\T";
const char kDustbox[] = "transaction_bench.tmp\\T\\dustbox";
const char kTarget[] = "transaction_bench.tmp\\target.bin";
const char kSource[] = "transaction_bench.tmp\\source.bin";
const char kCopy[] = "transaction_bench.tmp\\copy.bin";
const char kSqliteFile[] = "transaction_bench.sqlite";

double g_dWriteSeconds = 1e30, g_dCommitSeconds = 1e30, g_adCopySeconds[2] = {1e30, 1e30},
       g_dSqliteSeconds = 1e30;

void Die(const char* what) {
  fprintf(stderr, "transaction_bench: %s\n", what);
  exit(1);
}

u32 BlockSize() { return g_AllocationGranularity.Get(); }
u32 BlockCount() { return static_cast<u32>(kFileSize / BlockSize()); }

// The bytes of block n in a run's round: the old content is round 0, each run writes round 1.
void FillBlock(std::vector<char>& block, u32 n, u32 round) {
  for (size_t i = 0; i < block.size(); i += 8) {
    u64 word = (static_cast<u64>(n) << 32 | round) * 0x9E3779B97F4A7C15ull + i;
    memcpy(&block[i], &word, std::min<size_t>(8, block.size() - i));
  }
}

void WriteOldFile(const char* path) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Die("cannot create a file");
  std::vector<char> block(BlockSize());
  for (u32 n = 0; n < BlockCount(); ++n) {
    FillBlock(block, n, 0);
    DWORD written = 0;
    if (!::WriteFile(file, block.data(), BlockSize(), &written, nullptr) || written != BlockSize())
      Die("cannot write a file");
  }
  CloseHandle(file);
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// True when the folder holds nothing (the dustbox cleaner has deleted what was discarded).
bool IsEmptyFolder(const char* folder) {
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

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Transaction(benchmark::State& state) {
  CTransaction transaction;
  if (transaction.Open(kTransactionFolder) != 0) Die("cannot open the transaction folder");
  std::vector<char> block(BlockSize());
  for (auto _ : state) {
    state.PauseTiming();
    WriteOldFile(kTarget);
    while (!IsEmptyFolder(kDustbox)) Sleep(10);  // the last run's log is gone
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    CTransaction::IContext* context = transaction.Begin(1, 0);
    if (context == nullptr) Die("cannot begin");
    CTransaction::IFile* file = context->OpenFile(kTarget, 1);
    for (u32 n = 0; n < BlockCount(); ++n) {
      FillBlock(block, n, 1);
      if (file->Write(block.data(), BlockSize()) != BlockSize()) Die("cannot write a block");
    }
    context->CloseFile(file);
    double write = Seconds(start);
    start = std::chrono::steady_clock::now();
    transaction.End(1);
    double commit = Seconds(start);
    state.SetIterationTime(write + commit);
    g_dWriteSeconds = std::min(g_dWriteSeconds, write);
    g_dCommitSeconds = std::min(g_dCommitSeconds, commit);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  while (!IsEmptyFolder(kDustbox)) Sleep(10);  // deleted only while the folder is open
  transaction.Close();
}

// The plain copy; a durable one flushes the copy before it closes.
void Copy(benchmark::State& state, bool durable) {
  WriteOldFile(kSource);
  std::vector<char> block(BlockSize());
  for (auto _ : state) {
    state.PauseTiming();
    DeleteFileA(kCopy);
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    HANDLE source = CreateFileA(kSource, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE copy =
        CreateFileA(kCopy, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE || copy == INVALID_HANDLE_VALUE) Die("cannot copy");
    for (u32 n = 0; n < BlockCount(); ++n) {
      DWORD read = 0, written = 0;
      if (!ReadFile(source, block.data(), BlockSize(), &read, nullptr) || read != BlockSize() ||
          !::WriteFile(copy, block.data(), BlockSize(), &written, nullptr) ||
          written != BlockSize()) {
        Die("cannot copy a block");
      }
    }
    if (durable && !FlushFileBuffers(copy)) Die("cannot flush the copy");
    CloseHandle(copy);
    CloseHandle(source);
    double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    g_adCopySeconds[durable] = std::min(g_adCopySeconds[durable], seconds);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

sqlite3* g_pDatabase;

void Exec(const char* sql) {
  if (sqlite3_exec(g_pDatabase, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql);
}

// Writes every block's blob in the round, in one transaction.
void WriteBlobs(const char* sql, u32 round) {
  std::vector<char> block(BlockSize());
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(g_pDatabase, sql, -1, &statement, nullptr) != SQLITE_OK) Die(sql);
  Exec("BEGIN");
  for (u32 n = 0; n < BlockCount(); ++n) {
    FillBlock(block, n, round);
    sqlite3_bind_blob(statement, 1, block.data(), static_cast<int>(BlockSize()), SQLITE_STATIC);
    sqlite3_bind_int(statement, 2, static_cast<int>(n));
    if (sqlite3_step(statement) != SQLITE_DONE) Die(sql);
    sqlite3_reset(statement);
  }
  Exec("COMMIT");
  sqlite3_finalize(statement);
}

void Sqlite(benchmark::State& state) {
  remove(kSqliteFile);
  if (sqlite3_open(kSqliteFile, &g_pDatabase) != SQLITE_OK) Die("cannot open the SQLite file");
  Exec("CREATE TABLE blocks (data BLOB, n INTEGER PRIMARY KEY)");
  for (auto _ : state) {
    state.PauseTiming();
    WriteBlobs("INSERT OR REPLACE INTO blocks (data, n) VALUES (?, ?)", 0);
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    WriteBlobs("UPDATE blocks SET data = ? WHERE n = ?", 1);
    double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    g_dSqliteSeconds = std::min(g_dSqliteSeconds, seconds);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  sqlite3_close(g_pDatabase);
  g_pDatabase = nullptr;
  remove(kSqliteFile);
}

void MakeFolders() {
  if (Exists(kFolder)) Die("transaction_bench.tmp of an earlier run is left");
  if (!CreateDirectoryA(kFolder, nullptr) || !CreateDirectoryA(kTransactionFolder, nullptr) ||
      !CreateDirectoryA(kDustbox, nullptr)) {
    Die("cannot make the folders");
  }
}

void RemoveFolders() {
  for (const char* file : {kTarget, kSource, kCopy}) DeleteFileA(file);
  RemoveDirectoryA(kDustbox);
  RemoveDirectoryA(kTransactionFolder);
  if (!RemoveDirectoryA(kFolder)) fprintf(stderr, "transaction_bench: %s is left\n", kFolder);
}

}  // namespace
}  // namespace ugbm

int main(int argc, char** argv) {
  using namespace ugbm;
  MakeFolders();
  for (auto* run : {
           benchmark::RegisterBenchmark("Transaction/write+commit", Transaction),
           benchmark::RegisterBenchmark("PlainCopy", Copy, false),
           benchmark::RegisterBenchmark("PlainCopy/durable", Copy, true),
           benchmark::RegisterBenchmark("SQLite/update+commit", Sqlite),
       }) {
    run->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveFolders();
  const double transaction = g_dWriteSeconds + g_dCommitSeconds;
  printf("\n%llu MiB rewritten in blocks of %u bytes, best of %d runs:\n",
         static_cast<unsigned long long>(kFileSize >> 20), BlockSize(), kRuns);
  printf("  transaction  %8.3f s (write %.3f s, commit %.3f s)\n", transaction, g_dWriteSeconds,
         g_dCommitSeconds);
  printf("  plain copy   %8.3f s (made durable: %.3f s)\n", g_adCopySeconds[0],
         g_adCopySeconds[1]);
  printf("  SQLite       %8.3f s\n", g_dSqliteSeconds);
  printf("  commit / plain copy          = %6.2f\n", g_dCommitSeconds / g_adCopySeconds[0]);
  printf("  commit / durable copy        = %6.2f\n", g_dCommitSeconds / g_adCopySeconds[1]);
  printf("  transaction / plain copy     = %6.2f\n", transaction / g_adCopySeconds[0]);
  printf("  transaction / SQLite         = %6.2f\n", transaction / g_dSqliteSeconds);
  return 0;
}
