#include "ugbm/storage/transaction_log.h"

#include <string.h>

#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/scoped_handle.h"

namespace ugbm {

namespace {

void PutU32(u8* out, u32 value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<u8>(value >> (8 * i));
}

u32 GetU32(const u8* in) {
  return static_cast<u32>(in[0]) | static_cast<u32>(in[1]) << 8 | static_cast<u32>(in[2]) << 16 |
         static_cast<u32>(in[3]) << 24;
}

// Opens a file of the log with no sharing; throws when it cannot be opened.
HANDLE OpenLogFile(const CPath& path, DWORD access, DWORD disposition) {
  HANDLE hFile = CreateFileA(path.GetText(), access, 0, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(hFile != INVALID_HANDLE_VALUE);
  return hFile;
}

bool Exists(const CPath& path) { return GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES; }

// Reads exactly length bytes; false when fewer came.
bool ReadExactly(HANDLE hFile, void* buffer, DWORD length) {
  DWORD dwRead = 0;
  return ReadFile(hFile, buffer, length, &dwRead, nullptr) && dwRead == length;
}

}  // namespace

void CheckLoggablePath(const char* path) {
  Check(path != nullptr && strlen(path) + 1 <= MAX_PATH_RECORD);
}

void MakeDurable(const CPath& path) {
  CScopedHandle file(OpenLogFile(path, GENERIC_WRITE, OPEN_EXISTING));
  Check(FlushFileBuffers(file.Get()) != FALSE);
}

std::string GetFileKey(const char* path) {
  char szKey[65];
  Check(CHash::HashStringToHex(path, CHash::SHA256, szKey, sizeof szKey, 0) == 0);
  return szKey;
}

CPath GetKeyFolder(const CPath& root, const char* path) {
  return root / LOG_FOLDER / LOG_FILES / GetFileKey(path).c_str();
}

bool ReadPathRecord(HANDLE hFile, std::string* text) {
  u8 abLength[4];
  DWORD dwRead = 0;
  Check(ReadFile(hFile, abLength, 4, &dwRead, nullptr) != 0);
  if (dwRead < 4) return false;
  const u32 cbRecord = GetU32(abLength);
  Check(cbRecord >= 1 && cbRecord <= MAX_PATH_RECORD);
  char szText[MAX_PATH_RECORD];
  Check(ReadExactly(hFile, szText, cbRecord));
  // The text ends at the record's last byte and nowhere before it.
  Check(szText[cbRecord - 1] == '\0' && memchr(szText, '\0', cbRecord - 1) == nullptr);
  text->assign(szText, cbRecord - 1);
  return true;
}

void WritePathRecord(HANDLE hFile, const char* path) {
  CheckLoggablePath(path);
  // One write for the whole record, so that an interrupted append never leaves a length
  // without its text.
  const u32 cbRecord = static_cast<u32>(strlen(path)) + 1;
  u8 abRecord[4 + MAX_PATH_RECORD];
  PutU32(abRecord, cbRecord);
  memcpy(abRecord + 4, path, cbRecord);
  DWORD dwWritten = 0;
  Check(WriteFile(hFile, abRecord, 4 + cbRecord, &dwWritten, nullptr) && dwWritten == 4 + cbRecord);
}

void WritePathFile(const CPath& folder, const char* path) {
  CheckLoggablePath(path);
  CScopedHandle file(OpenLogFile(folder / LOG_PATH, GENERIC_WRITE, CREATE_NEW));
  WritePathRecord(file.Get(), path);
}

std::string ReadPathFile(const CPath& folder) {
  CScopedHandle file(OpenLogFile(folder / LOG_PATH, GENERIC_READ, OPEN_EXISTING));
  std::string text;
  Check(ReadPathRecord(file.Get(), &text));
  return text;
}

i32 FindClistRecord(const CPath& clist, const char* path) {
  if (!Exists(clist)) return -1;
  CScopedHandle file(OpenLogFile(clist, GENERIC_READ, OPEN_EXISTING));
  const size_t cchPath = strlen(path);
  u64 nOffset = 0;
  std::string text;
  while (ReadPathRecord(file.Get(), &text)) {
    if (text.size() == cchPath && memcmp(text.data(), path, cchPath) == 0) {
      Check(nOffset <= 0x7FFFFFFF);
      return static_cast<i32>(nOffset);
    }
    nOffset += 4 + text.size() + 1;
  }
  return -1;
}

std::vector<std::string> ReadCreatedList(const CPath& clist) {
  std::vector<std::string> vecTexts;
  if (!Exists(clist)) return vecTexts;
  CScopedHandle file(OpenLogFile(clist, GENERIC_READ, OPEN_EXISTING));
  DWORD dwHigh = 0;
  const DWORD cbFile = GetFileSize(file.Get(), &dwHigh);
  Check((cbFile != INVALID_FILE_SIZE || GetLastError() == NO_ERROR) && dwHigh == 0);
  std::vector<u8> vecBytes(cbFile);
  Check(cbFile == 0 || ReadExactly(file.Get(), vecBytes.data(), cbFile));
  const u8* pbEnd = vecBytes.data() + vecBytes.size();
  for (const u8* pb = vecBytes.data(); pb < pbEnd;) {
    const size_t cbLeft = static_cast<size_t>(pbEnd - pb);
    const u32 cbRecord = cbLeft >= 4 ? GetU32(pb) : 0;
    const char* pszText = reinterpret_cast<const char*>(pb + 4);
    const bool bSound = cbLeft >= 4 && cbRecord >= 1 && cbRecord <= MAX_PATH_RECORD &&
                        cbRecord <= cbLeft - 4 && pszText[cbRecord - 1] == '\0' &&
                        memchr(pszText, '\0', cbRecord - 1) == nullptr;
    if (!bSound) {
      // Appends are durable one at a time, so only the last one can have been cut: what it left
      // is shorter than a whole record of the longest path.
      Check(cbLeft <= 4 + MAX_PATH_RECORD);
      break;
    }
    vecTexts.emplace_back(pszText, cbRecord - 1);
    pb += 4 + cbRecord;
  }
  return vecTexts;
}

void AppendClistRecord(const CPath& clist, const char* path) {
  CheckLoggablePath(path);
  CScopedHandle file(OpenLogFile(clist, GENERIC_WRITE, OPEN_ALWAYS));
  Check(SetFilePointer(file.Get(), 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER ||
        GetLastError() == NO_ERROR);
  WritePathRecord(file.Get(), path);
  // Barrier: the record before the item. An item on disk that its list does not name would
  // outlive a roll back after a loss of power.
  Check(FlushFileBuffers(file.Get()) != FALSE);
}

// The record is rotated to the end of the file before the file is cut, so that the file is a
// sound list at every moment a crash could stop the removal: at worst the removed record is
// still listed, after the others. A listed item that the transaction created goes with a roll
// back either way.
void RemoveClistRecord(const CPath& clist, i32 offset) {
  CScopedHandle file(OpenLogFile(clist, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  // Barrier: the discard of the item before its record changes. Were the list's new bytes to
  // reach the disk without the discard, a loss of power would bring back an item no record names.
  Check(FlushFileBuffers(file.Get()) != FALSE);
  DWORD dwHigh = 0;
  const DWORD cbFile = GetFileSize(file.Get(), &dwHigh);
  Check((cbFile != INVALID_FILE_SIZE || GetLastError() == NO_ERROR) && dwHigh == 0);
  Check(offset >= 0 && static_cast<u64>(offset) + 4 <= cbFile);
  const u32 nOffset = static_cast<u32>(offset);

  CScopedHandle mapping(
      CreateFileMappingA(file.Get(), nullptr, PAGE_READWRITE, 0, cbFile, nullptr));
  Check(mapping.IsValid());
  u8* pbView = static_cast<u8*>(MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, cbFile));
  Check(pbView != nullptr);
  const u32 cbRecord = 4 + GetU32(pbView + nOffset);
  const bool bSound = cbRecord >= 5 && cbRecord <= 4 + MAX_PATH_RECORD &&
                      static_cast<u64>(nOffset) + cbRecord <= cbFile;
  if (bSound) {
    u8 abRecord[4 + MAX_PATH_RECORD];
    memcpy(abRecord, pbView + nOffset, cbRecord);
    memmove(pbView + nOffset, pbView + nOffset + cbRecord, cbFile - nOffset - cbRecord);
    memcpy(pbView + cbFile - cbRecord, abRecord, cbRecord);
  }
  FlushViewOfFile(pbView, 0);
  UnmapViewOfFile(pbView);
  mapping.Close();
  Check(bSound);
  Check(SetFilePointer(file.Get(), static_cast<LONG>(cbFile - cbRecord), nullptr, FILE_BEGIN) !=
            INVALID_SET_FILE_POINTER ||
        GetLastError() == NO_ERROR);
  Check(SetEndOfFile(file.Get()) != 0);
}

u64 ReadLoggedSize(const CPath& keyFolder) {
  CScopedHandle file(OpenLogFile(keyFolder / LOG_SIZE, GENERIC_READ, OPEN_EXISTING));
  u8 abSize[8];
  Check(ReadExactly(file.Get(), abSize, 8));
  u64 cbSize = 0;
  for (int i = 7; i >= 0; --i) cbSize = cbSize << 8 | abSize[i];
  return cbSize;
}

// The file is overwritten in place rather than emptied first, so a failed write leaves the
// previous value.
void WriteLoggedSize(const CPath& keyFolder, u64 size) {
  CScopedHandle file(OpenLogFile(keyFolder / LOG_SIZE, GENERIC_WRITE, OPEN_ALWAYS));
  u8 abSize[8];
  for (int i = 0; i < 8; ++i) abSize[i] = static_cast<u8>(size >> (8 * i));
  DWORD dwWritten = 0;
  Check(WriteFile(file.Get(), abSize, 8, &dwWritten, nullptr) && dwWritten == 8);
}

}  // namespace ugbm
