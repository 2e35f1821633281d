// The export of a generated database as CSV files, side by side with SQLite writing the same rows
// from indexed tables, at 10,000 and at 100,000 files.
//
// The database (built with the test database builder, outside the timings): 50 attributes; every
// file has three of them, a path "Z:\photos\<n>\img<n>.jpg" (n its id) and a 16-byte hash; a
// third of the files are in same-hash groups of two or three (the members spread over the ids,
// each given its master's comment and attributes), half of the files have a comment (with a
// quote and a line break). SQLite holds the same data in the tables files (with its path and
// hash indexed), comments, attributes and file_attributes (keyed by file and position), in a file
// of its own.
//
// Timed, for ours: CUGB::Open, Begin (writable), ExportCsv (all rows, 5000 per file, paths
// written, a progress callback that counts and does not sleep), End(1) (the commit) and Close.
// For SQLite: open, BEGIN IMMEDIATE, one query over the files joined with their comments and
// one query per file for its attribute names in order, the rows written with the same quoting
// into files of 5000 rows, COMMIT and close. Each run is a process of its own (this program
// started again with "--run <side> <files> <descriptor>" after the generation), so that its peak
// resident memory and peak mapped size (/proc/self/status VmHWM and VmPeak) are its own; its
// figures at its start are printed beside them (it keeps all threads on one heap, see RunOne),
// and so are its processor times and the views of files it holds at the end of the export.
// Once its figures are taken, a run of ours also times what no export of ours can do without:
// listing the folder of same-hash lists and opening, reading and closing each list once through
// the file API, as the views do. Printed beside SQLite's export, it is a floor of our ratio.
// After the two runs of a size the CSV files are compared byte for byte. Each side exports 10,000
// files three times and 100,000 files once; the fastest run counts. The ratios (ours / SQLite)
// for the export, for export + commit and for the processor time of the whole run are printed at
// the end.
//
// Everything lives in the current folder, under "export_bench.tmp", and is removed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/database_builder.h"
#include "tests/support/test_support.h"
#include "ugbm/database/ugb.h"

namespace ugbm {
namespace {

const u32 kSizes[] = {10000, 100000};
const int kRuns[] = {3, 1};  // runs of each size; the fastest (export + commit) counts
const int kSizeCount = 2;
const u32 kAttributes = 50;
const u32 kAttsPerFile = 3;
const u32 kRowsPerFile = 5000;
const u32 kHashSize = 16;
const char kFolderName[] = "export_bench.tmp";
const char kSqliteFile[] = "export_bench.tmp/export.sqlite";
// The CSV header, "画像情報CSV" in Shift-JIS.
const char kHeader[] = "\x89\xe6\x91\x9c\x8f\xee\x95\xf1\x43\x53\x56";

void Die(const char* what) {
  fflush(stdout);
  fprintf(stderr, "export_bench: %s\n", what);
  fflush(stderr);
  _exit(1);  // also in a run process or a forked child: nothing is flushed twice
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- the data --------------------------------------------------------------------------------

u64 SplitMix(u64 x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// What the files of one same-hash group (or a single file) share.
struct CUnit {
  std::string strHash;
  std::string strComment;
  std::vector<u32> vecAtts;  // indexes into CData::vecAttNames
};

// The generated content of a database of a given number of files.
struct CData {
  u32 dwFiles = 0;
  std::vector<std::string> vecAttNames;
  std::vector<CUnit> vecUnits;
  std::vector<u32> vecUnitOfFile;  // by file id - 1

  std::string Path(u32 id) const {
    return "Z:\\photos\\" + std::to_string(id) + "\\img" + std::to_string(id) + ".jpg";
  }
  const CUnit& Unit(u32 id) const { return vecUnits[vecUnitOfFile[id - 1]]; }

  explicit CData(u32 files) : dwFiles(files) {
    std::mt19937 random(20261219 + files);
    for (u32 i = 0; i < kAttributes; ++i) {
      char name[64];
      if (i % 10 == 9) snprintf(name, sizeof name, "say \"cheese\" %02u", i);
      else snprintf(name, sizeof name, "keyword-%02u", i);
      vecAttNames.push_back(name);
    }
    // Groups of two and three in turn up to a third of the files, then single files.
    std::vector<u32> sizes;
    u32 grouped = 0;
    for (u32 size = 2; grouped + size <= files / 3; size = 5 - size) {
      sizes.push_back(size);
      grouped += size;
    }
    sizes.insert(sizes.end(), files - grouped, 1);
    for (u32 u = 0; u < sizes.size(); ++u) {
      CUnit unit;
      unit.strHash.resize(kHashSize);
      u64 words[2] = {SplitMix(u), SplitMix(u + (u64(1) << 40))};
      memcpy(&unit.strHash[0], words, kHashSize);
      if (random() & 1) {
        unit.strComment = "Comment " + std::to_string(u) + ", a \"quoted\" word\r\nand line " +
                          std::to_string(random() % 1000) + " of the photo";
      }
      while (unit.vecAtts.size() < kAttsPerFile) {
        u32 att = random() % kAttributes;
        if (std::find(unit.vecAtts.begin(), unit.vecAtts.end(), att) == unit.vecAtts.end())
          unit.vecAtts.push_back(att);
      }
      vecUnits.push_back(unit);
      vecUnitOfFile.insert(vecUnitOfFile.end(), sizes[u], u);
    }
    std::shuffle(vecUnitOfFile.begin(), vecUnitOfFile.end(), random);
  }
};

// ---- the folders -----------------------------------------------------------------------------

std::string g_strBase;  // the absolute folder "export_bench.tmp"

std::string Item(const char* name) { return g_strBase + "\\" + name; }

void MakeFolder(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) Die("cannot make a folder");
}

// Which size the folder holds now (database, SQLite file), 0 for none.
u32 g_dwBuiltSize = 0;
double g_adBuildSeconds[2];  // ours, SQLite

void BuildOurs(const CData& data) {
  test::CDatabaseBuilder builder(Item("db"));
  std::vector<u32> attIds;
  for (const std::string& name : data.vecAttNames) attIds.push_back(builder.AddAttribute(name));
  for (u32 id = 1; id <= data.dwFiles; ++id) {
    const CUnit& unit = data.Unit(id);
    test::CFileSpec file;
    file.strPath = data.Path(id);
    file.strHash = unit.strHash;
    file.strComment = unit.strComment;
    for (u32 att : unit.vecAtts) file.vecAtts.push_back(attIds[att]);
    if (builder.AddFile(file) != id) Die("the builder gave an unexpected file id");
  }
  builder.Close();
}

sqlite3* g_pDatabase;

void Exec(const char* sql) {
  if (sqlite3_exec(g_pDatabase, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql);
}

sqlite3_stmt* Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(g_pDatabase, sql, -1, &statement, nullptr) != SQLITE_OK) Die(sql);
  return statement;
}

void Step(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) Die("an insert failed");
  sqlite3_reset(statement);
}

void BuildSqlite(const CData& data) {
  if (sqlite3_open(kSqliteFile, &g_pDatabase) != SQLITE_OK) Die("cannot make the SQLite file");
  Exec("CREATE TABLE attributes (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
  Exec("CREATE TABLE comments (id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
  Exec("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT UNIQUE COLLATE NOCASE, "
       "hash BLOB, comment_id INTEGER REFERENCES comments (id))");
  Exec("CREATE INDEX files_hash ON files (hash)");
  Exec("CREATE TABLE file_attributes (file_id INTEGER NOT NULL, position INTEGER NOT NULL, "
       "att_id INTEGER NOT NULL, PRIMARY KEY (file_id, position)) WITHOUT ROWID");
  Exec("CREATE INDEX file_attributes_att ON file_attributes (att_id, file_id)");
  Exec("BEGIN");
  sqlite3_stmt* att = Prepare("INSERT INTO attributes (id, name) VALUES (?, ?)");
  for (u32 i = 0; i < data.vecAttNames.size(); ++i) {
    sqlite3_bind_int(att, 1, int(i + 1));
    sqlite3_bind_text(att, 2, data.vecAttNames[i].c_str(), -1, SQLITE_STATIC);
    Step(att);
  }
  sqlite3_stmt* comment = Prepare("INSERT INTO comments (id, text) VALUES (?, ?)");
  sqlite3_stmt* file =
      Prepare("INSERT INTO files (id, path, hash, comment_id) VALUES (?, ?, ?, ?)");
  sqlite3_stmt* link =
      Prepare("INSERT INTO file_attributes (file_id, position, att_id) VALUES (?, ?, ?)");
  for (u32 id = 1; id <= data.dwFiles; ++id) {
    const CUnit& unit = data.Unit(id);
    std::string path = data.Path(id);
    if (!unit.strComment.empty()) {
      sqlite3_bind_int(comment, 1, int(id));
      sqlite3_bind_text(comment, 2, unit.strComment.c_str(), -1, SQLITE_STATIC);
      Step(comment);
    }
    sqlite3_bind_int(file, 1, int(id));
    sqlite3_bind_text(file, 2, path.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_blob(file, 3, unit.strHash.data(), int(kHashSize), SQLITE_STATIC);
    if (unit.strComment.empty()) sqlite3_bind_null(file, 4);
    else sqlite3_bind_int(file, 4, int(id));
    Step(file);
    for (u32 i = 0; i < unit.vecAtts.size(); ++i) {
      sqlite3_bind_int(link, 1, int(id));
      sqlite3_bind_int(link, 2, int(i));
      sqlite3_bind_int(link, 3, int(unit.vecAtts[i] + 1));
      Step(link);
    }
  }
  for (sqlite3_stmt* statement : {att, comment, file, link}) sqlite3_finalize(statement);
  Exec("COMMIT");
  sqlite3_close(g_pDatabase);
  g_pDatabase = nullptr;
}

// The folder holds the database and the SQLite file of `files` files, and an empty CSV folder
// of the given name.
void PrepareFolder(u32 files, const char* csvFolder) {
  if (g_dwBuiltSize != files) {
    if (!test::RemoveTree(g_strBase)) Die("cannot clear export_bench.tmp");
    MakeFolder(g_strBase);
    CData data(files);
    auto start = std::chrono::steady_clock::now();
    BuildOurs(data);
    g_adBuildSeconds[0] = Seconds(start);
    start = std::chrono::steady_clock::now();
    BuildSqlite(data);
    g_adBuildSeconds[1] = Seconds(start);
    fprintf(stderr, "export_bench: %u files generated: builder %.1f s, SQLite %.1f s\n", files,
            g_adBuildSeconds[0], g_adBuildSeconds[1]);
    g_dwBuiltSize = files;
  }
  if (!test::RemoveTree(Item(csvFolder))) Die("cannot clear a CSV folder");
  MakeFolder(Item(csvFolder));
}

// ---- one run in a process of its own ---------------------------------------------------------

enum EStep { kOpen, kBegin, kExport, kCommit, kClose, kSteps };

// What a run reports: the seconds of each step, its processor time in user and system mode
// over all of them, its memory (KiB) at its start and at its end (resident now and at peak,
// mapped now and at peak), and the views of files under export_bench.tmp it holds at the end of
// the export, before the commit (their number and KiB).
struct CRun {
  double adSeconds[kSteps];
  double dUserSeconds, dSystemSeconds;
  long long kbRssStart, kbVmStart, kbHwm, kbVmPeak;
  long long nFileViews, kbFileViews;
  u32 dwCsvFiles;
  double dListSeconds;  // ours: the same-hash lists alone, listed and each read once
  u32 dwLists;
};

void AddCpuSeconds(CRun& run, double sign) {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) Die("cannot read the processor times");
  run.dUserSeconds += sign * (usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6);
  run.dSystemSeconds += sign * (usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6);
}

long long StatusKib(const char* field) {
  FILE* status = (fopen)("/proc/self/status", "r");  // the C library's own
  if (!status) Die("cannot read /proc/self/status");
  char line[256];
  long long value = -1;
  size_t length = strlen(field);
  while (fgets(line, sizeof line, status)) {
    if (strncmp(line, field, length) == 0 && line[length] == ':') {
      value = atoll(line + length + 1);
      break;
    }
  }
  fclose(status);
  return value;
}

// The views of files under export_bench.tmp the process holds now, from /proc/self/maps.
void CountFileViews(CRun& run) {
  char current[4096];
  if (!getcwd(current, sizeof current)) Die("cannot read the current folder");
  std::string folder = std::string(current) + "/" + kFolderName + "/";
  FILE* maps = (fopen)("/proc/self/maps", "r");  // the C library's own
  if (!maps) Die("cannot read /proc/self/maps");
  char line[4096];
  while (fgets(line, sizeof line, maps)) {
    unsigned long long start = 0, end = 0;
    const char* path = strchr(line, '/');
    if (sscanf(line, "%llx-%llx", &start, &end) == 2 && path &&
        strncmp(path, folder.c_str(), folder.size()) == 0) {
      ++run.nFileViews;
      run.kbFileViews += (end - start) / 1024;
    }
  }
  fclose(maps);
}

void RunOurs(u32 files, CRun& run);
void RunSqlite(u32 files, CRun& run);
void ReadListFiles(CRun& run);

// The body of a run process: one side's run (0 ours, 1 SQLite) over the folder's files, its
// figures written to the descriptor.
int RunOne(int side, u32 files, int descriptor) {
  // Threads share the one heap: otherwise the C library reserves 128 MiB of address space for
  // the first allocation on another thread, which would hide what the run itself maps.
  mallopt(M_ARENA_MAX, 1);
  CRun run = {};
  run.kbRssStart = StatusKib("VmRSS");
  run.kbVmStart = StatusKib("VmSize");
  AddCpuSeconds(run, -1);
  if (side == 0) RunOurs(files, run);
  else RunSqlite(files, run);
  AddCpuSeconds(run, 1);
  run.kbHwm = StatusKib("VmHWM");
  run.kbVmPeak = StatusKib("VmPeak");
  // Outside the run's processor times and memory.
  if (side == 0) ReadListFiles(run);
  if (write(descriptor, &run, sizeof run) != ssize_t(sizeof run)) Die("cannot report");
  return 0;
}

// Starts this program again for one run and answers what it reports.
CRun RunProcess(int side, u32 files) {
  int pipes[2];
  if (pipe(pipes) != 0) Die("cannot make a pipe");
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child < 0) Die("cannot fork");
  if (child == 0) {
    close(pipes[0]);
    std::string sideText = std::to_string(side), filesText = std::to_string(files),
                descriptorText = std::to_string(pipes[1]);
    execl("/proc/self/exe", "export_bench", "--run", sideText.c_str(), filesText.c_str(),
          descriptorText.c_str(), static_cast<char*>(nullptr));
    Die("cannot start a run");
  }
  close(pipes[1]);
  CRun run = {};
  ssize_t got = read(pipes[0], &run, sizeof run);
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != ssize_t(sizeof run) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Die("a run failed");
  return run;
}

// Lists the database's "syncfile" and reads each of its files whole, as a view does: opened for
// reading, sharing read, read, closed. The faster of two passes counts.
void ReadListFiles(CRun& run) {
  const std::string folder = Item("db\\syncfile");
  std::string path;
  for (int pass = 0; pass < 2; ++pass) {
    auto start = std::chrono::steady_clock::now();
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA((folder + "\\*.*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) Die("cannot list the same-hash lists");
    u32 lists = 0;
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      path.assign(folder).append("\\").append(entry.cFileName);
      HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      char bytes[64];
      DWORD read = 0;
      if (file == INVALID_HANDLE_VALUE || !ReadFile(file, bytes, sizeof bytes, &read, nullptr) ||
          read < 4)
        Die("cannot read a same-hash list");
      CloseHandle(file);
      ++lists;
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    const double seconds = Seconds(start);
    if (pass == 0 || seconds < run.dListSeconds) run.dListSeconds = seconds;
    run.dwLists = lists;
  }
}

int CountProgress(int* user, int total) {
  ++*user;
  return 1;
}

void RunOurs(u32 files, CRun& run) {
  std::string db = Item("db");
  std::string csv = Item("csv_ugbm");
  auto start = std::chrono::steady_clock::now();
  CUGB database;
  if (database.Open(db.c_str(), &GUID_KEYORDER_NOCASE, nullptr) != DBR_OK) Die("cannot open");
  run.adSeconds[kOpen] = Seconds(start);
  start = std::chrono::steady_clock::now();
  if (database.Begin(1, 30000) != 1) Die("cannot begin");
  run.adSeconds[kBegin] = Seconds(start);
  start = std::chrono::steady_clock::now();
  int calls = 0;
  if (database.ExportCsv(csv.c_str(), CSVF_ALL, kRowsPerFile, false, CountProgress, &calls) != 0)
    Die("the export failed");
  run.adSeconds[kExport] = Seconds(start);
  CountFileViews(run);
  start = std::chrono::steady_clock::now();
  database.End(1);
  run.adSeconds[kCommit] = Seconds(start);
  start = std::chrono::steady_clock::now();
  database.Close();
  run.adSeconds[kClose] = Seconds(start);
  if (u32(calls) != files) Die("progress was not called once per id");
  run.dwCsvFiles = (files + kRowsPerFile - 1) / kRowsPerFile;
}

// A field as the export writes it, with the line ends of text mode.
void AppendField(std::string& row, const char* text, int length) {
  row += '"';
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(c))) {
      row += c;
      if (i + 1 == length) break;
      c = text[++i];
      if (c == '\n') row += '\r';
      row += c;
    } else if (c == '"') {
      row += "\"\"";
    } else if (c == '\n') {
      row += "\r\n";
    } else if (c != '\r') {
      row += c;
    }
  }
  row += '"';
}

void AppendHex(std::string& row, const void* bytes, int length) {
  static const char kDigits[] = "0123456789ABCDEF";
  row += '"';
  if (length == int(kHashSize)) {
    const u8* p = static_cast<const u8*>(bytes);
    for (int i = 0; i < length; ++i) {
      row += kDigits[p[i] >> 4];
      row += kDigits[p[i] & 15];
    }
  }
  row += '"';
}

std::string CsvPath(const char* folder, u32 number) {
  char name[32];
  snprintf(name, sizeof name, "\\ri_%05u.csv", number);
  return Item(folder) + name;
}

FILE* OpenCsv(const char* folder, u32 number) {
  FILE* file = fopen(CsvPath(folder, number).c_str(), "wb");
  if (!file) Die("cannot open a CSV file");
  std::string header;
  AppendField(header, kHeader, int(strlen(kHeader)));
  header += "\r\n";
  fwrite(header.data(), 1, header.size(), file);
  return file;
}

void CloseCsv(FILE* file) {
  if (ferror(file) || fclose(file) != 0) Die("cannot write a CSV file");
}

void RunSqlite(u32 files, CRun& run) {
  auto start = std::chrono::steady_clock::now();
  if (sqlite3_open_v2(kSqliteFile, &g_pDatabase, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    Die("cannot open the SQLite file");
  run.adSeconds[kOpen] = Seconds(start);
  start = std::chrono::steady_clock::now();
  Exec("BEGIN IMMEDIATE");
  run.adSeconds[kBegin] = Seconds(start);
  start = std::chrono::steady_clock::now();
  sqlite3_stmt* rows = Prepare(
      "SELECT f.id, f.path, f.hash, c.text FROM files AS f "
      "LEFT JOIN comments AS c ON c.id = f.comment_id ORDER BY f.id");
  sqlite3_stmt* names = Prepare(
      "SELECT a.name FROM file_attributes AS fa JOIN attributes AS a ON a.id = fa.att_id "
      "WHERE fa.file_id = ? ORDER BY fa.position");
  FILE* file = nullptr;
  u32 number = 1, count = 0;
  std::string row;
  int r;
  while ((r = sqlite3_step(rows)) == SQLITE_ROW) {
    if (!file) file = OpenCsv("csv_sqlite", number);
    row.clear();
    AppendField(row, reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)),
                sqlite3_column_bytes(rows, 1));
    row += ',';
    AppendHex(row, sqlite3_column_blob(rows, 2), sqlite3_column_bytes(rows, 2));
    row += ',';
    AppendField(row, reinterpret_cast<const char*>(sqlite3_column_text(rows, 3)),
                sqlite3_column_bytes(rows, 3));
    sqlite3_bind_int64(names, 1, sqlite3_column_int64(rows, 0));
    while (sqlite3_step(names) == SQLITE_ROW) {
      row += ',';
      AppendField(row, reinterpret_cast<const char*>(sqlite3_column_text(names, 0)),
                  sqlite3_column_bytes(names, 0));
    }
    sqlite3_reset(names);
    row += "\r\n";
    fwrite(row.data(), 1, row.size(), file);
    if (++count % kRowsPerFile == 0) {
      CloseCsv(file);
      file = nullptr;
      ++number;
    }
  }
  if (r != SQLITE_DONE) Die("the query failed");
  if (file) CloseCsv(file);
  sqlite3_finalize(names);
  sqlite3_finalize(rows);
  run.adSeconds[kExport] = Seconds(start);
  CountFileViews(run);
  start = std::chrono::steady_clock::now();
  Exec("COMMIT");
  run.adSeconds[kCommit] = Seconds(start);
  start = std::chrono::steady_clock::now();
  sqlite3_close(g_pDatabase);
  g_pDatabase = nullptr;
  run.adSeconds[kClose] = Seconds(start);
  if (count != files) Die("SQLite gave a wrong number of rows");
  run.dwCsvFiles = (files + kRowsPerFile - 1) / kRowsPerFile;
}

// ---- the benchmarks and the summary ----------------------------------------------------------

CRun g_aRuns[kSizeCount][2];  // [size][ours, SQLite]
bool g_abDone[kSizeCount][2];
bool g_abSame[kSizeCount];

std::string ReadAll(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) Die("cannot read a CSV file");
  std::string bytes;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

// The CSV files of both runs, byte for byte (and no file beyond the last).
void Compare(int size) {
  u32 count = g_aRuns[size][0].dwCsvFiles;
  for (u32 number = 1; number <= count; ++number) {
    if (ReadAll(CsvPath("csv_ugbm", number)) != ReadAll(CsvPath("csv_sqlite", number)))
      Die("the CSV files of the two runs differ");
  }
  for (const char* folder : {"csv_ugbm", "csv_sqlite"}) {
    if (GetFileAttributesA(CsvPath(folder, count + 1).c_str()) != INVALID_FILE_ATTRIBUTES)
      Die("a run wrote a CSV file too many");
  }
  g_abSame[size] = true;
}

void Export(benchmark::State& state, int size, int side) {
  u32 files = kSizes[size];
  PrepareFolder(files, side == 0 ? "csv_ugbm" : "csv_sqlite");
  for (auto _ : state) {
    CRun run = RunProcess(side, files);
    double seconds = run.adSeconds[kExport] + run.adSeconds[kCommit];
    state.SetIterationTime(seconds);
    const CRun& best = g_aRuns[size][side];
    if (!g_abDone[size][side] || seconds < best.adSeconds[kExport] + best.adSeconds[kCommit])
      g_aRuns[size][side] = run;
    g_abDone[size][side] = true;
  }
  state.SetItemsProcessed(state.iterations() * files);
  if (g_abDone[size][0] && g_abDone[size][1]) Compare(size);
}

void PrintRun(const char* name, const CRun& run, u32 files) {
  printf("  %-6s open %7.3f ms, begin %7.3f ms, export %7.2f us/file, commit %7.2f us/file, "
         "close %7.3f ms\n",
         name, run.adSeconds[kOpen] * 1e3, run.adSeconds[kBegin] * 1e3,
         run.adSeconds[kExport] * 1e6 / files, run.adSeconds[kCommit] * 1e6 / files,
         run.adSeconds[kClose] * 1e3);
  printf("         processor: user %.3f s, system %.3f s; at the end of the export %lld views of "
         "its files mapped, %.1f MiB\n",
         run.dUserSeconds, run.dSystemSeconds, run.nFileViews, run.kbFileViews / 1024.0);
  printf("         peak resident %7.1f MiB (%+7.1f MiB over its start), peak mapped %7.1f MiB "
         "(%+7.1f MiB)\n",
         run.kbHwm / 1024.0, (run.kbHwm - run.kbRssStart) / 1024.0, run.kbVmPeak / 1024.0,
         (run.kbVmPeak - run.kbVmStart) / 1024.0);
}

}  // namespace
}  // namespace ugbm

int main(int argc, char** argv) {
  using namespace ugbm;
  char current[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof current, current);
  if (length == 0 || length > MAX_PATH) Die("cannot read the current folder");
  g_strBase = std::string(current) + "\\" + kFolderName;
  if (argc == 5 && strcmp(argv[1], "--run") == 0)
    return RunOne(atoi(argv[2]), u32(strtoul(argv[3], nullptr, 10)), atoi(argv[4]));
  if (GetFileAttributesA(g_strBase.c_str()) != INVALID_FILE_ATTRIBUTES)
    Die("export_bench.tmp of an earlier run is left");
  for (int size = 0; size < kSizeCount; ++size) {
    std::string ours = "ugbm/export+commit/" + std::to_string(kSizes[size]);
    std::string sqlite = "SQLite/export+commit/" + std::to_string(kSizes[size]);
    for (auto* run : {
             benchmark::RegisterBenchmark(ours.c_str(), Export, size, 0),
             benchmark::RegisterBenchmark(sqlite.c_str(), Export, size, 1),
         }) {
      run->Iterations(kRuns[size])->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!test::RemoveTree(g_strBase)) fprintf(stderr, "export_bench: %s is left\n", kFolderName);
  for (int size = 0; size < kSizeCount; ++size) {
    u32 files = kSizes[size];
    if (!g_abDone[size][0] && !g_abDone[size][1]) continue;
    printf("\n%u files (3 of %u attributes each, a third in same-hash groups, half with a "
           "comment), %u rows per CSV file, %s:\n",
           files, kAttributes, kRowsPerFile,
           kRuns[size] == 1 ? "one run"
                            : ("best of " + std::to_string(kRuns[size]) + " runs").c_str());
    if (g_abDone[size][0]) PrintRun("ours", g_aRuns[size][0], files);
    if (g_abDone[size][1]) PrintRun("SQLite", g_aRuns[size][1], files);
    if (!g_abDone[size][0] || !g_abDone[size][1]) continue;
    const CRun& a = g_aRuns[size][0];
    const CRun& b = g_aRuns[size][1];
    printf("  CSV files identical: %s\n", g_abSame[size] ? "yes" : "no");
    printf("  ours, the %u same-hash lists alone (listed, each opened, read, closed): "
           "%.2f us/file, %.2f of SQLite's export\n",
           a.dwLists, a.dListSeconds * 1e6 / files, a.dListSeconds / b.adSeconds[kExport]);
    printf("  export / SQLite's          = %6.2f\n", a.adSeconds[kExport] / b.adSeconds[kExport]);
    printf("  export+commit / SQLite's   = %6.2f\n",
           (a.adSeconds[kExport] + a.adSeconds[kCommit]) /
               (b.adSeconds[kExport] + b.adSeconds[kCommit]));
    // Less sensitive to other processes than the times above: on the POSIX build every open of
    // a file waits for the opens of every other process of the same user (the layer's share gate).
    printf("  processor time of the run / SQLite's = %6.2f\n",
           (a.dUserSeconds + a.dSystemSeconds) / (b.dUserSeconds + b.dSystemSeconds));
  }
  return 0;
}
