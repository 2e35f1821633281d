// The CSV files of the export.
//
// A file is folder \ "ri_NNNNN.csv", NNNNN the file number (from 1) in five decimal digits,
// zero-padded; a number above 99999 takes as many digits as it needs (ri_100000.csv), so a run
// never writes an earlier name again. It is written through the C runtime in text mode ("wt"):
// each line feed becomes CR LF in the file. Bytes are the database's text as stored (ANSI code
// page), with no conversion and no byte-order mark.
//
//   line    fields
//   1       "画像情報CSV" (Shift-JIS), the header; it names no columns
//   2...    one file each: path, hash, comment, then one field per attribute that could be read,
//           in the order of the file's attribute list (so lines differ in their field count)
//
//   field    written as
//   every    a double quote, the text, a double quote; fields separated by ","
//   inside   a double quote twice; a carriage return dropped; a double-byte character (a lead
//            byte and the byte after it) as its two bytes, untested; every other byte as it is.
//            A line feed stays inside the field and becomes CR LF through text mode, so a
//            comment of several lines spans several lines of the file
//   path     the file's path; "" without a path, and for every file when paths are omitted
//   hash     the H = 16 hash bytes as 32 upper-case hexadecimal digits; "" without a hash
//   comment  the comment; "" without one
//   name     the attribute's name; "" when it cannot be read
#include "ugbm/ugb2ricsv/csv_writer.h"

#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/storage/hash.h"
#include "ugbm/ugb2ricsv/messages.h"

namespace ugbm {

namespace {

// The most attribute names a writer keeps.
const size_t kMaxKeptNames = 4096;

}  // namespace

CCsvWriter::CCsvWriter() : m_pFile(nullptr), m_bFailed(false) {
  for (int i = 0; i < 256; ++i) {
    m_abLead[i] = IsDBCSLeadByte(static_cast<BYTE>(i)) != FALSE;
    m_abStop[i] = m_abLead[i] || i == 0 || i == '"' || i == '\r';
  }
}

CCsvWriter::~CCsvWriter() { Close(); }

std::string CCsvWriter::FileName(u32 number) {
  char name[32];
  snprintf(name, sizeof name, "ri_%05lu.csv", static_cast<unsigned long>(number));
  return name;
}

int CCsvWriter::OpenFile(const char* folder, u32 number) {
  if (Close() != 0) return -1;
  std::string name = folder ? folder : "";
  name += "\\";
  name += FileName(number);
  m_pFile = fopen(name.c_str(), "wt");
  if (!m_pFile) {
    printf("%s", messages::kCsvOpenFailed);
    return -1;
  }
  WriteHeader();
  return 0;
}

void CCsvWriter::WriteHeader() {
  WriteField(messages::kCsvHeader);
  EndRow();
}

void CCsvWriter::EndRow() {
  m_strRow += '\n';
  if (m_pFile && fwrite(m_strRow.data(), 1, m_strRow.size(), m_pFile) != m_strRow.size())
    m_bFailed = true;
  m_strRow.clear();
}

void CCsvWriter::WriteField(const char* text) {
  m_strRow += '"';
  const char* p = text ? text : "";
  for (;;) {
    // Bytes that are written as they are go in one piece.
    const char* pRun = p;
    while (!m_abStop[static_cast<BYTE>(*p)]) ++p;
    m_strRow.append(pRun, static_cast<size_t>(p - pRun));
    if (!*p) break;
    if (m_abLead[static_cast<BYTE>(*p)]) {
      m_strRow += *p;
      if (!p[1]) break;  // a lone lead byte at the end is written as it is
      m_strRow += *++p;
    } else if (*p == '"') {
      m_strRow += "\"\"";
    }
    ++p;
  }
  m_strRow += '"';
}

bool CCsvWriter::WriteRow(CUGB* database, CUGB::IFileInfo* view, int mode, bool omitPath,
                          const u64* attChanges) {
  m_strRow.clear();
  // Kept names are those of the database's attribute records as they are now only when the
  // count has not moved since they were read.
  if (attChanges == nullptr || database != m_pNamesOf || *attChanges != m_qwNamesAt) {
    m_mapNames.clear();
    m_pNamesOf = attChanges != nullptr ? database : nullptr;
    m_qwNamesAt = attChanges != nullptr ? *attChanges : 0;
  }
  u32 count = view->GetAttCount();
  char comment[kCommentSize];
  bool hasComment = view->GetComment(comment, sizeof comment) > 0;
  switch (mode) {
    case CSVF_ATTS_AND_COMMENT:
      if (count == 0 || !hasComment) return false;
      break;
    case CSVF_ATTS:
      if (count == 0) return false;
      break;
    case CSVF_COMMENT:
      if (!hasComment) return false;
      break;
    default:
      break;
  }

  if (omitPath)
    WriteField("");
  else
    WritePath(view);
  m_strRow += ',';
  WriteHash(view);
  m_strRow += ',';
  // The comment WriteComment would read again, as read above.
  WriteField(hasComment ? comment : "");
  for (u32 i = 0; i < count; ++i) {
    // An attribute that fails before its "," leaves no field; one that fails later keeps what
    // it wrote.
    CUGB::IAttInfo* att = nullptr;
    try {
      const u32 attId = view->GetAtt(i);
      const auto kept = m_pNamesOf != nullptr ? m_mapNames.find(attId) : m_mapNames.end();
      if (kept != m_mapNames.end()) {
        m_strRow += ',';
        WriteField(kept->second.c_str());
      } else {
        att = database->OpenAttInfo(attId, false);
        m_strRow += ',';
        char name[kAttNameSize];
        const char* field = att->GetName(name, sizeof name) > 0 ? name : "";
        WriteField(field);
        if (m_pNamesOf != nullptr) {
          if (m_mapNames.size() >= kMaxKeptNames) m_mapNames.clear();
          m_mapNames.emplace(attId, field);
        }
      }
    } catch (...) {
    }
    try {
      database->CloseAttInfo(att);
    } catch (...) {
    }
  }
  EndRow();
  return true;
}

void CCsvWriter::WritePath(CUGB::IFileInfo* view) {
  // The path of an imported file is the database folder joined with its relative path, which
  // may be longer than a registered path; the buffer takes the length the view reports.
  // The buffer is the writer's, kept from row to row.
  std::vector<char>& path = m_vecPath;
  path.clear();
  if (view->HasPath()) {
    u32 size = view->GetPath(nullptr, 0);
    if (size > 0) {
      path.assign(size, '\0');
      if (view->GetPath(path.data(), size) == 0) path.clear();
    }
  }
  WriteField(path.empty() ? "" : path.data());
}

void CCsvWriter::WriteHash(CUGB::IFileInfo* view) {
  u8 hash[kHashSize];
  char hex[2 * kHashSize + 1];
  // Hexadecimal digits are written as they are, so the field needs no look at its bytes.
  m_strRow += '"';
  if (view->HasHash() && view->GetHash(hash, sizeof hash) == 0 &&
      CHash::ToHex(hash, sizeof hash, hex, sizeof hex, 0) == 0)
    m_strRow.append(hex, 2 * kHashSize);
  m_strRow += '"';
}

void CCsvWriter::WriteComment(CUGB::IFileInfo* view) {
  char comment[kCommentSize];
  WriteField(view->GetComment(comment, sizeof comment) > 0 ? comment : "");
}

void CCsvWriter::WriteAttName(CUGB::IAttInfo* view) {
  char name[kAttNameSize];
  WriteField(view->GetName(name, sizeof name) > 0 ? name : "");
}

int CCsvWriter::Close() {
  if (m_pFile) {
    if (ferror(m_pFile)) m_bFailed = true;
    if (fclose(m_pFile) != 0) m_bFailed = true;
    m_pFile = nullptr;
  }
  m_strRow.clear();
  return m_bFailed ? -1 : 0;
}

bool CCsvWriter::Failed() const { return m_bFailed || (m_pFile && ferror(m_pFile)); }

void CCsvWriter::Attach(FILE* file) {
  Close();
  m_pFile = file;
}

}  // namespace ugbm
