#include "tests/support/example_database.h"

#include <stdio.h>

#include <memory>
#include <vector>

#include "tests/support/database_builder.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace test {
namespace {

// A 16-byte hash of a text, as the programs that fill a database would supply one.
std::string HashOf(const std::string& text) {
  std::unique_ptr<CHash::IAlgorithm> md5(CHash::Create(CHash::MD5));
  md5->Update(text.data(), static_cast<u32>(text.size()));
  char digest[16];
  md5->GetDigest(digest, sizeof digest);
  return std::string(digest, sizeof digest);
}

}  // namespace

void BuildExampleDatabase(const std::string& folder) {
  CDatabaseBuilder builder(folder);
  // Attribute names: 風景 (landscape), 夏 (summer), 表紙 (cover), and ASCII ones.
  u32 landscape = builder.AddAttribute("\x95\x97\x8c\x69");
  u32 summer = builder.AddAttribute("\x89\xc4");
  u32 cover = builder.AddAttribute("\x95\x5c\x8e\x86");
  u32 beach = builder.AddAttribute("beach");
  u32 family = builder.AddAttribute("family");
  u32 seaside = builder.AddAttribute("seaside");  // merged into "beach" below
  u32 night = builder.AddAttribute("night");

  CFileSpec file;
  // C:\写真\表紙.jpg: 表 is 0x95 0x5C, a second byte that looks like a backslash.
  file.strPath = "C:\\\x8e\xca\x90\x5e\\\x95\x5c\x8e\x86.jpg";
  file.strHash = HashOf(file.strPath);
  file.strComment = "\x95\x5c\x8e\x86\x82\xcc\x8e\xca\x90\x5e";  // 表紙の写真
  file.vecAtts = {cover, landscape};
  builder.AddFile(file);

  // A same-hash group: the copy carries the master's comment and attributes.
  file = CFileSpec();
  file.strPath = "C:\\photos\\beach.jpg";
  file.strHash = HashOf("beach");
  file.strComment = "He said \"hello\"\r\nand left.";
  file.vecAtts = {beach, summer, seaside};
  builder.AddFile(file);
  file.strPath = "C:\\photos\\backup\\beach (copy).jpg";
  builder.AddFile(file);

  // A file without a path, and blank records whose ids are freed again.
  file = CFileSpec();
  file.bHasPath = false;
  file.strHash = HashOf("pathless");
  file.strComment = "no path";
  builder.AddFile(file);
  std::vector<u32> freed;
  for (int i = 0; i < 3; ++i) {
    CFileSpec blank;
    blank.bHasPath = false;
    freed.push_back(builder.AddFile(blank));
  }

  // An imported file, kept inside the database.
  file = CFileSpec();
  file.strPath = builder.AddImportedCopy("D:\\scans\\family.jpg", "not really a picture");
  file.bImported = true;
  file.strHash = HashOf("family");
  file.strComment = "scanned\nin 1998";
  file.vecAtts = {family};
  builder.AddFile(file);

  // A run of ordinary files: 夏休み (summer holidays) and ASCII names.
  for (int i = 1; i <= 24; ++i) {
    file = CFileSpec();
    char name[64];
    if (i % 3 == 0)
      snprintf(name, sizeof name, "C:\\\x8e\xca\x90\x5e\\\x89\xc4\x8b\x78\x82\xdd_%02d.jpg", i);
    else
      snprintf(name, sizeof name, "C:\\photos\\img_%04d.jpg", i);
    file.strPath = name;
    if (i % 5 != 0) file.strHash = HashOf(file.strPath);
    if (i % 2 == 0) file.strComment = "roll " + std::to_string(i / 2);
    if (i % 4 == 0)
      file.vecAtts = {summer, landscape};
    else if (i % 4 == 1)
      file.vecAtts = {night};
    else if (i % 7 == 0)
      file.vecAtts = {seaside};
    builder.AddFile(file);
  }

  builder.MergeAttribute(seaside, beach);
  for (u32 id : freed) builder.FreeFile(id);
  builder.Close();
}

}  // namespace test
}  // namespace ugbm
