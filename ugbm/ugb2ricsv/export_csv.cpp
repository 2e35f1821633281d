// The export of a database as CSV files (the database object's export entry; the file format is
// described in csv_writer.cpp).
#include "platform/win32/win32.h"
#include "ugbm/database/ugb_impl.h"
#include "ugbm/ugb2ricsv/csv_writer.h"

namespace ugbm {

// Every id from 1 to the highest id of "fileinfo_db" is one step: a file is opened (its header
// written) at the first id and again at the first id after a file reached the limit of rows, so
// the last file may hold its header alone; while no row has been written to a file, each id
// opens it anew ("wt" empties it). An id in use gives a row unless the filter rejects it; a
// freed id, or one whose view fails with an exception, gives none. Rows are counted by equality
// with the limit, right after the row is written, so a view that fails to be released still
// ends its file when it filled it. The progress callback follows every id. A CSV file that
// cannot be opened, a write or close that fails, or a progress result of 0 fails the export.
int CUGB::ExportCsv(const char* folder, int mode, u32 rowsPerFile, bool omitPath,
                    PFNPROGRESS progress, int* user) {
  CRecordFile& files = m_pImpl->m_rfFileInfo;
  u32 total = files.GetMaxId();
  u32 limit = rowsPerFile != 0 ? rowsPerFile : total;
  u32 number = 1;
  u32 rows = 0;
  CCsvWriter writer;
  for (u32 id = 1; id <= total && id != 0; ++id) {
    if (rows == 0 && writer.OpenFile(folder, number) != 0) return -1;
    if (files.Exists(id)) {
      IFileInfo* view = nullptr;
      try {
        view = OpenFileInfo(id, true);
        const u64 attChanges = m_pImpl->AttChangeCount();
        if (writer.WriteRow(this, view, mode, omitPath, &attChanges)) {
          ++rows;
          if (rows == limit) {
            rows = 0;
            ++number;
          }
        }
      } catch (...) {
      }
      try {
        CloseFileInfo(view);
      } catch (...) {
      }
      if (writer.Failed()) return -1;
    }
    if (progress && progress(user, static_cast<int>(total)) == 0) return -1;
  }
  return writer.Close();
}

}  // namespace ugbm
