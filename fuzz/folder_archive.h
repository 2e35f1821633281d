// A folder tree as one byte string, the form in which the log target takes its inputs.
//
//   repeat:  u8 kind ('D' a folder, 'F' a file; anything else ends the archive)
//            u8 n, then n bytes: the item's path below the folder, components joined by '\'
//            files only: u32 size, u32 p, then p pieces, each u32 offset, u32 c and c bytes:
//            the file's bytes at that offset; bytes of the size that no piece gives are zeros
//
// Numbers are little-endian. Runs of zeros are not stored (block files of the log are mostly
// zeros). Path records (u32 length L, then L bytes of text with its NUL, as
// in the transaction log) in the files named "clist" and "path" are stored with the text of the
// packed folder replaced by "@", so an archive can be unpacked into another folder: unpacking
// puts the folder's text back in the records that begin with "@" and fixes their lengths. Key
// folders of a log (T\log\files\KEY) that are named by the key of the path they hold are stored
// as "#1", "#2" and so on, and unpacking names them by the key of the path they hold then.
#pragma once

#include <string>

namespace ugbm {
namespace fuzz {

// The archive of everything below folder, leaving out what lies below the folder skipped (a
// relative path; the folder itself stays).
std::string PackFolder(const std::string& folder, const std::string& skipped);

// Unpacks an archive into folder (which exists). Items whose path would not lie below folder
// are left out, as are files beyond a total of maxBytes and files that cannot be written.
void UnpackFolder(const std::string& archive, const std::string& folder, size_t maxBytes);

}  // namespace fuzz
}  // namespace ugbm
