// The writer of the export's CSV files.
#pragma once

#include <stdio.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "ugbm/database/ugb.h"
#include "ugbm/types.h"

namespace ugbm {

// Writes the numbered CSV files of one export, one file open at a time. Each row is gathered in
// memory and written whole, so a row cut short by an exception never reaches the file. A write
// or close that fails is remembered: Close and Failed report it. One thread.
class CCsvWriter {
public:
  // The sizes of the field buffers; the tool refuses a database whose sizes exceed them.
  static constexpr u32 kHashSize = 16;
  static constexpr u32 kCommentSize = 512;
  static constexpr u32 kAttNameSize = 256;

  CCsvWriter();
  // Close, with its result dropped.
  ~CCsvWriter();
  CCsvWriter(const CCsvWriter&) = delete;
  CCsvWriter& operator=(const CCsvWriter&) = delete;

  // Close, then creates or empties folder \ "ri_NNNNN.csv" (FileName) in text mode and writes the
  // header. 0 done; -1 when the file cannot be opened (the message is printed to standard output)
  // or when closing the previous file failed.
  int OpenFile(const char* folder, u32 number);
  // The file name of a number: "ri_" + the number in five digits (zero-padded; a number above
  // 99999 with as many digits as it needs, so no later file repeats an earlier name) + ".csv".
  static std::string FileName(u32 number);

  // The header row: the single field "画像情報CSV".
  void WriteHeader();
  // Ends the row and writes it to the file.
  void EndRow();
  // Appends text as one quoted field (quotes doubled, carriage returns dropped, double-byte
  // characters as they are) to the row.
  void WriteField(const char* text);
  // Writes the row of one file unless the filter mode (CSVF_...) rejects it; true when written.
  // attChanges, when given, is the database's count of what may have changed attribute records
  // (CUGB::CImpl::AttChangeCount), taken after the view was opened: the names of attributes read
  // at the same count, from the same database, are written again without opening their views.
  bool WriteRow(CUGB* database, CUGB::IFileInfo* view, int mode, bool omitPath,
                const u64* attChanges = nullptr);
  // The fields of one row.
  void WritePath(CUGB::IFileInfo* view);
  void WriteHash(CUGB::IFileInfo* view);
  void WriteComment(CUGB::IFileInfo* view);
  void WriteAttName(CUGB::IAttInfo* view);

  // Closes the open file. 0 when every write and the close succeeded (also when no file is
  // open), -1 when the stream had failed.
  int Close();
  // True once a write to the stream has failed or a close has failed.
  bool Failed() const;

  // Takes over an open stream as the current file (after Close).
  void Attach(FILE* file);

private:
  FILE* m_pFile;         // the open CSV file, or null
  std::string m_strRow;  // the row being gathered
  std::vector<char> m_vecPath;  // the path field being read (WritePath)
  bool m_bFailed;        // a write or close has failed
  bool m_abLead[256];    // the lead bytes of the ANSI code page, which a process never changes
  bool m_abStop[256];    // the bytes that end a run written as it is: lead bytes, NUL, '"', CR
  // The name fields of attributes by id, as read from m_pNamesOf at the count m_qwNamesAt; valid
  // only while the count stays the same (see WriteRow), and bounded in number.
  std::unordered_map<u32, std::string> m_mapNames;
  const CUGB* m_pNamesOf = nullptr;
  u64 m_qwNamesAt = 0;
};

}  // namespace ugbm
