// Writes the seeds of the database targets (database_open_fuzz, database_views_fuzz,
// export_fuzz): make_database_seeds CORPUS writes CORPUS\<target>\seed-<name> for each target
// folder that exists below CORPUS. Each seed is the input form of those targets: a u32 length
// (little-endian) and that many bytes of a folder archive (folder_archive.h) of a small database
// folder, then the operation bytes the targets read (database_fuzz.h and each target's own
// description). The databases:
//
//   group      a same-hash group of three with a comment and attributes, a file alone with its
//              hash, a file without hash
//   merged     an attribute merged into another while files still carry its id
//   imported   an imported copy, a file without a path
//   freed      freed file and attribute ids, a file that names a freed attribute
//
// and damaged forms of them, as bytes written over the built files:
//
//   merge-cycle      "merged" with its target merged back into the alias
//   bad-list         "group" with a list file naming the master, a repeat, 0 and unknown ids
//   pathless-master  "group" whose master lost its path, and operations that join it
//
// The databases are built with the tests' database builder (tests/support/database_builder.h),
// so this program is built with the tests. Exit code 0 when written, 1 otherwise.
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "fuzz/folder_archive.h"
#include "fuzz/fuzz_support.h"
#include "platform/win32/win32.h"
#include "tests/support/database_builder.h"
#include "ugbm/database/ugb.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

using test::CDatabaseBuilder;
using test::CDatabaseSettings;
using test::CFileSpec;

// The export tool's sizes, with a short attribute list and small trees, so the files stay small.
CDatabaseSettings SeedSettings() {
  CDatabaseSettings settings;
  settings.nMaxAtts = 8;
  settings.cbFileUserData = 4;
  settings.cbAttUserData = 4;
  settings.nIndexOrder = 4;
  settings.nLeafOrder = 4;
  return settings;
}

CFileSpec File(const std::string& path, const std::string& hash, const std::vector<u32>& atts,
               const std::string& comment) {
  CFileSpec spec;
  spec.strPath = path;
  spec.strHash = hash;
  spec.vecAtts = atts;
  spec.strComment = comment;
  return spec;
}

void BuildGroup(CDatabaseBuilder& builder) {
  u32 alpha = builder.AddAttribute("alpha");
  u32 bravo = builder.AddAttribute("bravo");
  u32 charlie = builder.AddAttribute("charlie");
  for (const char* name : {"C:\\photos\\a.jpg", "C:\\photos\\b.jpg", "C:\\photos\\c.jpg"})
    builder.AddFile(File(name, std::string(16, 'K'), {alpha, bravo}, "say \"hi\"\r\n"));
  builder.AddFile(File("C:\\photos\\d.jpg", std::string(16, 'L'), {charlie}, ""));
  builder.AddFile(File("C:\\photos\\e.jpg", "", {bravo, alpha, charlie}, "alone"));
}

void BuildMerged(CDatabaseBuilder& builder) {
  u32 beach = builder.AddAttribute("beach");
  u32 seaside = builder.AddAttribute("seaside");
  u32 night = builder.AddAttribute("night");
  builder.AddFile(File("C:\\m\\1.jpg", std::string(16, 'A'), {seaside, night}, "one"));
  builder.AddFile(File("C:\\m\\2.jpg", "", {beach, seaside}, ""));
  builder.AddFile(File("C:\\m\\3.jpg", std::string(16, 'B'), {night}, "three"));
  builder.MergeAttribute(seaside, beach);
}

void BuildImported(CDatabaseBuilder& builder) {
  u32 family = builder.AddAttribute("family");
  CFileSpec spec = File(builder.AddImportedCopy("D:\\scans\\family.jpg", "not a picture"),
                        std::string(16, 'F'), {family}, "scanned");
  spec.bImported = true;
  builder.AddFile(spec);
  spec = File("", std::string(16, 'G'), {family}, "no path");
  spec.bHasPath = false;
  builder.AddFile(spec);
  builder.AddFile(File("C:\\scans\\other.jpg", std::string(16, 'F'), {family}, "scanned"));
}

void BuildFreed(CDatabaseBuilder& builder) {
  u32 one = builder.AddAttribute("one");
  u32 two = builder.AddAttribute("two");
  u32 three = builder.AddAttribute("three");
  builder.AddFile(File("C:\\f\\1.jpg", std::string(16, 'X'), {one, three}, "c1"));
  u32 gone = builder.AddFile(File("C:\\f\\2.jpg", "", {two}, ""));
  builder.AddFile(File("C:\\f\\3.jpg", "", {two, three}, "c3"));
  builder.FreeFile(gone);
  builder.FreeAttribute(two);
}

std::string U32Bytes(u32 value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// The bytes of a literal, NULs included.
template <size_t N>
std::string Ops(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Writes a u32 over the bytes of a file at offset.
void PatchU32(const std::string& path, size_t offset, u32 value) {
  std::string bytes = fuzz::ReadFile(path);
  if (bytes.size() < offset + 4 || !fuzz::WriteFile(path, bytes.replace(offset, 4, U32Bytes(value))))
    throw CException();
}

// Record k of a record file of record size S starts at 16 + S * (k - 1) (record_file.cpp).
size_t RecordOffset(u32 size, u32 id) { return 16 + static_cast<size_t>(size) * (id - 1); }

// The record sizes of the seeds' settings (file_info.h, att_info.h).
const CDatabaseSettings kSettings = SeedSettings();
const u32 kFileRecord = 12 + kSettings.cbPath + kSettings.cbHash + kSettings.cbFileUserData +
                        4 * kSettings.nMaxAtts;
const u32 kAttRecord = 80 + kSettings.cbAttName + kSettings.cbAttUserData;

void DamageMergeCycle(const std::string& folder) {
  // Attribute 1 ("beach") becomes an alias of 2 ("seaside"), which is an alias of 1.
  const std::string atts = folder + "\\attinfo_db";
  PatchU32(atts, RecordOffset(kAttRecord, 1), ATK_MERGED);
  PatchU32(atts, RecordOffset(kAttRecord, 1) + kSettings.cbAttName + 4, 3);
  PatchU32(atts, RecordOffset(kAttRecord, 1) + kSettings.cbAttName + 8, 2);
}

void DamageList(const std::string& folder) {
  // The list of hash "KK...K" (master 1, members 2 and 3).
  std::string list, name;
  for (u32 id : {6u, 1u, 3u, 3u, 0u, 99u, 0xFFFFFFFFu}) list += U32Bytes(id);
  for (int i = 0; i < 16; ++i) name += "4B";
  if (!fuzz::WriteFile(folder + "\\syncfile\\" + name, list)) throw CException();
}

void DamagePathlessMaster(const std::string& folder) {
  PatchU32(folder + "\\fileinfo_db", RecordOffset(kFileRecord, 1), FIF_HASH);
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace
}  // namespace ugbm

int main(int argc, char** argv) {
  using namespace ugbm;
  if (argc != 2) {
    fprintf(stderr, "usage: make_database_seeds CORPUS\n");
    return 1;
  }
  const std::string corpus = argv[1];
  struct SEED {
    const char* name;
    std::function<void(test::CDatabaseBuilder&)> build;
    std::string ops;  // the operation bytes that follow the archive
    std::function<void(const std::string& folder)> damage;
  };
  // The first byte is each target's flags byte; the views target reads the rest.
  const std::vector<SEED> seeds = {
      {"group", BuildGroup,
       Ops("\x02" "\x00\x03" "\x04\x02" "ok" "\x08\x01" "\x01\x01\x00" "\x03\x01" "\x09\x04"
           "\x05" "KKKKKKKKKKKKKKKK" "\x0b\x01\x02"),
       nullptr},
      {"merged", BuildMerged,
       Ops("\x0a" "\x0c" "data" "\x02\x00\x02\x01\x00" "\x06\x08" "C:\\x.jpg" "\x0a\x01\x04"
           "sand"),
       nullptr},
      {"imported", BuildImported,
       Ops("\x10" "\x09\x01" "\x06\x05" "x.jpg" "\x07" "\x08\x01" "\x06\x04" "C:\\p"),
       nullptr},
      {"freed", BuildFreed, Ops("\x45\x02" "\x00\x02" "\x09\x03" "\x00\x01"), nullptr},
      {"merge-cycle", BuildMerged, Ops("\x02" "\x00\x01" "\x08\x01" "\x0b\x03\x01"),
       DamageMergeCycle},
      {"bad-list", BuildGroup, Ops("\x02" "\x04\x01" "x" "\x09\x02" "\x00\x03" "\x09\x03" "\x07"),
       DamageList},
      {"pathless-master", BuildGroup,
       Ops("\x02" "\x09\x05" "\x05" "KKKKKKKKKKKKKKKK" "\x09\x02" "\x00\x03" "\x07"),
       DamagePathlessMaster},
  };
  try {
    for (const SEED& seed : seeds) {
      const std::string folder = fuzz::OwnFolder() + "\\" + seed.name;
      {
        test::CDatabaseBuilder builder(folder, SeedSettings());
        seed.build(builder);
        builder.Close();
      }
      if (seed.damage) seed.damage(folder);
      const std::string archive = fuzz::PackFolder(folder, "");
      const std::string input = U32Bytes(static_cast<u32>(archive.size())) + archive + seed.ops;
      for (const char* target : {"database_open_fuzz", "database_views_fuzz", "export_fuzz"}) {
        const std::string targetFolder = corpus + "/" + target;
        if (!IsFolder(targetFolder)) continue;
        if (!fuzz::WriteFile(targetFolder + "/seed-" + seed.name, input)) throw CException();
      }
    }
  } catch (...) {
    fprintf(stderr, "make_database_seeds: cannot write the seeds\n");
    return 1;
  }
  return 0;
}
