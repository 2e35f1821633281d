// The transaction log: its layout and the helpers that read and write its small files.
//
// A writable transaction over the transaction folder T keeps its log in T\log:
//
//   T\dustbox                  discarded items (emptied by the dustbox cleaner)
//   T\log\files\KEY\path       path record: the logged file's path
//   T\log\files\KEY\size       u64 little-endian: the file's logical size
//   T\log\files\KEY\blocks\N   block N of the file (B bytes, N in decimal, no leading zeros)
//   T\log\dugout\E\path        path record: the former path of a removed item
//   T\log\dugout\E\hoge        the removed item itself, once it has been moved there
//   T\log\clist                path records of the items created, in order of creation
//   T\log\commit               empty marker: the log is committed and must be rolled forward
//
// KEY is GetFileKey of the file's path text; E is a unique folder name. Paths are matched as
// exact text, byte for byte and case-sensitive.
//
// A path record is
//
//   offset  size  field
//   0       4     L, u32 little-endian: length of the text plus 1, 1..MAX_PATH_RECORD
//   4       L     the text, then a NUL
//
// "clist" is a sequence of records with nothing between them; a "path" file holds exactly one.
// Every reader refuses a damaged record (L out of range, cut short, not ending in a NUL, or a NUL
// inside the text), and every writer refuses, before writing anything, a path whose record would
// be longer than MAX_PATH_RECORD.
//
// The helpers keep no state and open every file with no sharing for the length of one call. The
// log belongs to the process that holds the transaction folder's guard exclusively.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/types.h"

namespace ugbm {

class CPath;

// Names inside the transaction folder and its log.
inline constexpr char LOG_DUSTBOX[] = "dustbox";
inline constexpr char LOG_FOLDER[] = "log";
inline constexpr char LOG_FILES[] = "files";
inline constexpr char LOG_DUGOUT[] = "dugout";
inline constexpr char LOG_CLIST[] = "clist";
inline constexpr char LOG_COMMIT[] = "commit";
inline constexpr char LOG_PATH[] = "path";
inline constexpr char LOG_SIZE[] = "size";
inline constexpr char LOG_BLOCKS[] = "blocks";
inline constexpr char LOG_HOGE[] = "hoge";

// The largest L of a path record, so paths of up to 260 bytes can be logged.
constexpr u32 MAX_PATH_RECORD = 261;

// Throws unless a path record of the text stays within MAX_PATH_RECORD.
void CheckLoggablePath(const char* path);

// Makes the bytes of the existing file, and every name change made so far, survive a loss of
// power (FlushFileBuffers through a writable open with no sharing); throws when it cannot.
void MakeDurable(const CPath& path);

// The key of a file in the log: 64 upper-case hexadecimal digits of the SHA-256 of the path text.
std::string GetFileKey(const char* path);

// T\log\files\KEY for the path.
CPath GetKeyFolder(const CPath& root, const char* path);

// Reads the next path record at the file pointer into text. False when fewer than 4 bytes are
// left (the end of a list); throws for a damaged record.
bool ReadPathRecord(HANDLE hFile, std::string* text);

// Writes one path record at the file pointer; throws on a short write.
// REQUIRES: CheckLoggablePath(path) holds (it is checked again, before anything is written).
void WritePathRecord(HANDLE hFile, const char* path);

// Creates "path" in the folder (a new file only) holding the record of the path.
void WritePathFile(const CPath& folder, const char* path);

// The text of the record in the folder's "path"; throws when the file is missing or its record
// is missing or damaged.
std::string ReadPathFile(const CPath& folder);

// The byte offset of the first record of "clist" whose text equals the path, or -1 (also when
// "clist" does not exist).
i32 FindClistRecord(const CPath& clist, const char* path);

// The texts of the records of "clist" in order, as a roll back reads them; none when "clist" does
// not exist. A damaged record throws, except at the end of the file: a damaged record that starts
// within the length of the longest record from the end is the tail of an append that a loss of
// power cut short, and ends the list (see AppendClistRecord: the item of such a record was never
// created).
std::vector<std::string> ReadCreatedList(const CPath& clist);

// Adds the path's record at the end of "clist", creating the file when missing, and makes it
// durable before it returns, so the item it lists is created only once a roll back after a loss
// of power will find it.
void AppendClistRecord(const CPath& clist, const char* path);

// Deletes the record at the offset (an answer of FindClistRecord) and closes the gap. Every name
// change made before (the discard of the listed item) is made durable before the list changes,
// so the list never loses a record of an item that a loss of power brings back.
void RemoveClistRecord(const CPath& clist, i32 offset);

// The u64 in the key folder's "size"; throws when it is missing or shorter than 8 bytes.
u64 ReadLoggedSize(const CPath& keyFolder);

// Creates or replaces the key folder's "size" with the value.
void WriteLoggedSize(const CPath& keyFolder, u64 size);

}  // namespace ugbm
