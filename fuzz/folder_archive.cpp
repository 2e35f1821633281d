/*
 * Packs a folder tree into one byte string and builds the tree again below another folder. Packing
 * takes a Snapshot, settles the stored names of the key folders in a first pass and writes the
 * items in a second. Unpacking creates folders and files in the archive's order and renames the
 * numbered key folders last, since their keys come from path files that must already hold the new
 * folder's text. RewriteRecords serves both directions, with its two texts swapped.
 */
#include "fuzz/folder_archive.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win32/win32.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {
namespace fuzz {
namespace {

void PutNumber(std::string* out, unsigned long long value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Moves at past the number only when all its bytes are there; otherwise it clears ok and leaves at
// alone. It does not set ok to true, so the caller does that first and may test it once after
// several reads.
unsigned long long GetNumber(const std::string& in, size_t* at, int bytes, bool* ok) {
  if (in.size() < *at + bytes) {
    *ok = false;
    return 0;
  }
  unsigned long long value = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bytes.
  for (int i = 0; i < bytes; ++i) value |= (unsigned long long)(unsigned char)in[*at + i] << (8 * i);
  *at += bytes;
  return value;
}

bool IsRecordFile(const std::string& relative) {
  // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole text is taken as
  // the name.
  std::string name = relative.substr(relative.find_last_of('\\') + 1);
  return name == "clist" || name == "path";
}

// Rewrites the texts of the path records at the front of bytes with from replaced by to where a
// text begins with from; bytes from the first record that does not parse on are kept as they are.
std::string RewriteRecords(const std::string& bytes, const std::string& from,
                           const std::string& to) {
  std::string out;
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    size_t probe = at;
    bool ok = true;
    size_t length = GetNumber(bytes, &probe, 4, &ok);
    if (length == 0 || length > bytes.size() - probe || bytes[probe + length - 1] != '\0') break;
    std::string text = bytes.substr(probe, length - 1);
    // With from "C:\x" and to "@", the text "C:\x\data\a" of length 12 is written as "@\data\a" of
    // length 9, both lengths counting the NUL.
    if (text.compare(0, from.size(), from) == 0) text = to + text.substr(from.size());
    PutNumber(&out, text.size() + 1, 4);
    out += text;
    out.push_back('\0');
    // Steps by the length that was read, as the one written may differ.
    at = probe + length;
  }
  return out + bytes.substr(at);
}

const char kKeyFolders[] = "T\\log\\files\\";

// The text of the first path record of bytes, or "" when there is none.
std::string FirstRecord(const std::string& bytes) {
  size_t at = 0;
  bool ok = true;
  size_t length = GetNumber(bytes, &at, 4, &ok);
  if (!ok || length == 0 || length > bytes.size() - at || bytes[at + length - 1] != '\0') return "";
  return bytes.substr(at, length - 1);
}

// The key folder name of a relative path below kKeyFolders, with the rest behind it; false for
// other paths.
bool SplitKeyPath(const std::string& relative, std::string* name, std::string* rest) {
  // "T\log\files\AB\path" gives the name "AB" and the rest "\path"; "T\log\files\AB" gives "AB"
  // and an empty rest.
  const std::string prefix = kKeyFolders;
  if (relative.compare(0, prefix.size(), prefix) != 0) return false;
  size_t end = relative.find('\\', prefix.size());
  *name = relative.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
  *rest = end == std::string::npos ? "" : relative.substr(end);
  return true;
}

}  // namespace

std::string PackFolder(const std::string& folder, const std::string& skipped) {
  std::string archive;
  const SNAPSHOT items = Snapshot(folder);
  std::map<std::string, std::string> renamed;  // key folders named by the key of their path
  for (const auto& item : items) {
    std::string name, rest;
    if (!SplitKeyPath(item.first, &name, &rest) || rest != "\\path") continue;
    const std::string text = FirstRecord(item.second);
    // The key is made from the full path text, which changes when the folder's text does. A folder
    // whose name is not the key of its path keeps that name.
    if (!text.empty() && GetFileKey(text.c_str()) == name)
      renamed[name] = "#" + std::to_string(renamed.size() + 1);
  }
  // The snapshot is ordered by path, so a folder is stored before what lies in it and exists by
  // the time unpacking reaches its contents.
  for (const auto& item : items) {
    std::string relative = item.first, name, rest;
    if (SplitKeyPath(relative, &name, &rest) && renamed.count(name))
      relative = kKeyFolders + renamed[name] + rest;
    // The added backslash keeps the skipped folder itself, and a sibling whose name merely begins
    // the same.
    if (relative.compare(0, skipped.size() + 1, skipped + "\\") == 0) continue;
    bool isFolder = item.second == "<folder>";
    archive.push_back(isFolder ? 'D' : 'F');
    PutNumber(&archive, relative.size(), 1);
    archive += relative;
    if (isFolder) continue;
    std::string bytes = IsRecordFile(relative) ? RewriteRecords(item.second, folder, "@") : item.second;
    // Pieces end where 32 zeros or more follow.
    std::vector<std::pair<size_t, size_t>> pieces;
    for (size_t at = 0; at < bytes.size();) {
      if (bytes[at] == '\0') {
        ++at;
        continue;
      }
      // The piece is bytes at to end, and zeros counts the run behind it; a shorter run is taken
      // in when another byte follows. With 5 bytes, 10 zeros, 3 bytes and 40 zeros, end goes from
      // 5 to 16 and on to 18, so one piece (0, 18) results.
      size_t end = at, zeros = 0;
      while (end + zeros < bytes.size() && zeros < 32) {
        if (bytes[end + zeros] == '\0') {
          ++zeros;
        } else {
          end += zeros + 1;
          zeros = 0;
        }
      }
      pieces.emplace_back(at, end - at);
      at = end;
    }
    PutNumber(&archive, bytes.size(), 4);
    PutNumber(&archive, pieces.size(), 4);
    for (const auto& piece : pieces) {
      PutNumber(&archive, piece.first, 4);
      PutNumber(&archive, piece.second, 4);
      archive += bytes.substr(piece.first, piece.second);
    }
  }
  return archive;
}

void UnpackFolder(const std::string& archive, const std::string& folder, size_t maxBytes) {
  const CPath root(folder.c_str());
  size_t at = 0, written = 0;
  bool ok = true;
  while (ok && at < archive.size()) {
    char kind = archive[at++];
    if (kind != 'D' && kind != 'F') break;
    size_t length = GetNumber(archive, &at, 1, &ok);
    if (!ok || length > archive.size() - at) break;
    const std::string relative = archive.substr(at, length);
    at += length;
    size_t size = 0;
    std::vector<std::pair<size_t, std::string>> pieces;
    if (kind == 'F') {
      size = GetNumber(archive, &at, 4, &ok);
      size_t count = GetNumber(archive, &at, 4, &ok);
      // A count larger than the archive can hold does no harm to the loop's length, since each
      // piece takes at least 8 bytes and a read past the end clears ok.
      for (size_t i = 0; ok && i < count; ++i) {
        size_t offset = GetNumber(archive, &at, 4, &ok);
        size_t length = GetNumber(archive, &at, 4, &ok);
        if (!ok || length > archive.size() - at) {
          ok = false;
          break;
        }
        pieces.emplace_back(offset, archive.substr(at, length));
        at += length;
      }
      if (!ok) break;
    }
    // Only a path that stays below the folder, by its very text.
    CPath path = root / relative.c_str();
    const std::string text = path.GetText();
    if (!root.IsAncestorOf(path) || text.compare(0, folder.size() + 1, folder + "\\") != 0)
      continue;
    if (kind == 'D') {
      CreateDirectoryA(text.c_str(), nullptr);
      continue;
    }
    // This tests the stated size before memory is taken for it. written never exceeds maxBytes, so
    // the difference cannot wrap; a file that does not fit is left out, and a smaller one after it
    // may still fit.
    if (size > maxBytes - written) continue;
    written += size;
    std::string bytes(size, '\0');
    for (const auto& piece : pieces) {
      // A piece is cut at the file's size: with size 10, 5 bytes at offset 8 give only 2. Where
      // pieces overlap, the later one wins.
      if (piece.first < size) bytes.replace(piece.first, std::min(piece.second.size(), size - piece.first), piece.second.substr(0, size - piece.first));
    }
    // The records are rewritten once all pieces are in place, as a record may be spread over
    // several of them.
    if (IsRecordFile(relative)) bytes = RewriteRecords(bytes, "@", folder);
    WriteFile(text, bytes);
  }
  // The key folders stored by number get the key of the path they hold now.
  const std::string files = folder + "\\" + kKeyFolders;
  for (const auto& item : Snapshot(files)) {
    if (item.second != "<folder>" || item.first[0] != '#' ||
        item.first.find('\\') != std::string::npos)
      continue;
    // A missing path file or a damaged first record gives an empty text, and the folder then keeps
    // its number as its name.
    const std::string text = FirstRecord(ReadFile(files + item.first + "\\path"));
    if (!text.empty())
      MoveFileA((files + item.first).c_str(), (files + GetFileKey(text.c_str())).c_str());
  }
}

}  // namespace fuzz
}  // namespace ugbm
