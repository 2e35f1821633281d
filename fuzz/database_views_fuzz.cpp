// Fuzz target: file and attribute records of a damaged database read and changed through their
// views.
//
// Input: database_fuzz.h (a database folder's archive, then operation bytes). The database is
// opened with the path order its "ugbinfo" names and a transaction begun, writable unless bit 0
// of the first operation byte is set. Then, for the first ids of "attinfo_db" and "fileinfo_db",
// a view is made of each (read-only; in a writable transaction a writable one after it) and every
// getter is read. In a writable transaction the remaining operation bytes then drive changes,
// one operation a byte (its low 4 bits; arguments follow):
//
//   0 AddAtt(u8)                 5 SetHash(H bytes)           10 attribute SetName(text)
//   1 RemoveAtts(u8 n, n x u8)   6 SetPath(u8 n, n bytes)     11 attribute Merge(u8)
//   2 MoveAtts(u8 p, u8 n, n x u8) 7 RemoveAllAtts            12 SetUserData(FU bytes)
//   3 SortAtts(u8 descending)    8 release, view of the next file id (u8 added to the id)
//   4 SetComment(u8 n, n bytes)  9 release, view of file id u8
//
// The view is released at the end, and the transaction ended with commit when bit 1 of the first
// byte is set; then a read-only transaction reads every view again. A failure the database
// refuses (a result or its exception) is no finding, nor a view that cannot be made; a walk that
// does not end is.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/database_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "ugbm/database/att_info.h"
#include "ugbm/database/file_info.h"
#include "ugbm/database/ugb_impl.h"
#include "ugbm/exception.h"

namespace {

using ugbm::CAttInfo;
using ugbm::CFileInfo;
using ugbm::u32;
using ugbm::u8;

// Ids past these are left alone (an input may claim many empty records).
constexpr u32 kMaxFileIds = 48;
constexpr u32 kMaxAttIds = 48;
constexpr u32 kMaxOps = 48;
// Field buffers: larger than every field of the seeds, smaller than what damage may claim (the
// getters must respect the size they are given).
constexpr u32 kBufferSize = 1024;

int CompareNames(const char* name1, const char* name2) { return strcmp(name1, name2); }

void ReadFileView(CFileInfo& view) {
  std::vector<char> text(kBufferSize);
  std::vector<u8> bytes(kBufferSize);
  view.IsWritable();
  view.GetId();
  const u32 sync = view.GetSyncCount();
  for (u32 i = 0; i < sync && i < 64; ++i) view.GetSyncMember(i);
  view.GetSyncMember(sync);
  view.GetMaster();
  view.HasPath();
  const u32 path = view.GetPath(nullptr, 0);
  view.GetPath(text.data(), path <= kBufferSize ? path : kBufferSize);
  view.HasHash();
  view.GetHash(bytes.data(), kBufferSize);
  view.GetHash(bytes.data(), 1);
  view.IsImported();
  view.GetComment(text.data(), kBufferSize);
  view.GetComment(text.data(), 2);
  view.GetUserData(bytes.data(), kBufferSize);
  const u32 count = view.GetAttCount();
  for (u32 i = 0; i < count && i < 64; ++i) {
    u32 index = 0;
    view.FindAtt(view.GetAtt(i), &index);
  }
  view.GetAtt(count);
}

void ReadAttView(CAttInfo& view) {
  std::vector<char> text(kBufferSize);
  view.IsWritable();
  view.GetId();
  view.GetReservedCount();
  view.GetReservedAt(0);
  view.GetFileCount();
  const u32 name = view.GetName(nullptr, 0);
  view.GetName(text.data(), name <= kBufferSize ? name : kBufferSize);
  view.GetUserData(text.data(), kBufferSize);
}

// Makes a view and reads it; null when the database refuses it.
std::unique_ptr<CFileInfo> FileView(ugbm::CUGB::CImpl& db, u32 id, bool writable) {
  try {
    std::unique_ptr<CFileInfo> view(new CFileInfo(&db, id, writable));
    ReadFileView(*view);
    return view;
  } catch (const ugbm::CException&) {
    return nullptr;
  }
}

void Release(std::unique_ptr<CFileInfo>& view) {
  if (!view) return;
  try {
    view->Release();
  } catch (const ugbm::CException&) {
  }
  view.reset();
}

void ReadAll(ugbm::CUGB::CImpl& db, bool writable) {
  const u32 atts = db.m_rfAttInfo.GetMaxId();
  for (u32 id = 1; id <= atts && id <= kMaxAttIds; ++id) {
    try {
      CAttInfo view(&db, id, false);
      ReadAttView(view);
    } catch (const ugbm::CException&) {
    }
  }
  const u32 files = db.m_rfFileInfo.GetMaxId();
  for (u32 id = 1; id <= files && id <= kMaxFileIds; ++id) {
    std::unique_ptr<CFileInfo> view = FileView(db, id, false);
    Release(view);
    if (!writable) continue;
    view = FileView(db, id, true);
    Release(view);
  }
}

// One changing operation; false when the operation bytes are used up.
bool RunOp(ugbm::CUGB::CImpl& db, ugbm::fuzz::COpReader& ops, std::unique_ptr<CFileInfo>& view,
           u32& id) {
  if (ops.AtEnd()) return false;
  const u8 op = ops.Byte() & 15;
  try {
    switch (op) {
      case 0:
        if (view) view->AddAtt(ops.Byte());
        break;
      case 1:
      case 2: {
        const u32 position = op == 2 ? ops.Byte() : 0;
        const u32 count = ops.Byte() % 8;
        std::vector<u32> indexes;
        for (u32 i = 0; i < count; ++i) indexes.push_back(ops.Byte());
        if (!view) break;
        if (op == 1)
          view->RemoveAtts(count, indexes.data());
        else
          view->MoveAtts(position, count, indexes.data());
        break;
      }
      case 3:
        if (view) view->SortAtts(CompareNames, (ops.Byte() & 1) != 0);
        break;
      case 4: {
        const std::string text = ops.Text(ops.Byte());
        if (view) view->SetComment(text.c_str());
        break;
      }
      case 5: {
        // The hash is H bytes; a size beyond what a record can hold has no record either.
        if (db.m_cbHash > (1u << 16)) break;
        std::vector<u8> hash = ops.Bytes(db.m_cbHash);
        if (view) view->SetHash(hash.data());
        break;
      }
      case 6: {
        const std::string path = ops.Text(ops.Byte());
        if (view) view->SetPath(path.c_str());
        break;
      }
      case 7:
        if (view) view->RemoveAllAtts();
        break;
      case 8:
      case 9:
        Release(view);
        id = op == 8 ? id + ops.Byte() : ops.Byte();
        view = FileView(db, id, true);
        break;
      case 10: {
        const u32 att = ops.Byte();
        const std::string name = ops.Text(ops.Byte());
        CAttInfo attView(&db, att, true);
        attView.SetName(name.c_str());
        break;
      }
      case 11: {
        const u32 att = ops.Byte(), other = ops.Byte();
        CAttInfo attView(&db, att, true);
        attView.Merge(other);
        break;
      }
      case 12: {
        if (db.m_cbFileUserData > (1u << 16)) break;
        std::vector<u8> data = ops.Bytes(db.m_cbFileUserData);
        if (view) view->SetUserData(data.data());
        break;
      }
      default:
        break;
    }
  } catch (const ugbm::CException&) {
  }
  return true;
}

void EndTransaction(ugbm::CUGB::CImpl& db, int commit) {
  try {
    db.End(commit);
  } catch (const ugbm::CException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = ugbm::fuzz::SplitInput(data, size, 2);
  if (!ugbm::fuzz::UnpackDatabase(parts[0])) abort();
  ugbm::fuzz::COpReader ops(parts[1]);
  const u8 flags = ops.Byte();
  const bool writable = (flags & 1) == 0;
  const std::string& folder = ugbm::fuzz::DatabaseFolder();
  const ugbm::CGuid order = ugbm::fuzz::InfoPathOrder();
  {
    ugbm::CUGB::CImpl db;
    if (db.Open(folder.c_str(), &order, nullptr) == ugbm::DBR_OK) {
      try {
        if (db.Begin(writable ? 1 : 0, 10) == 1) {
          ReadAll(db, writable);
          if (writable) {
            u32 id = 1;
            std::unique_ptr<CFileInfo> view = FileView(db, id, true);
            for (u32 n = 0; n < kMaxOps && RunOp(db, ops, view, id); ++n) {
            }
            Release(view);
          }
          EndTransaction(db, (flags & 2) != 0);
          if (db.Begin(0, 10) == 1) {
            ReadAll(db, false);
            EndTransaction(db, 0);
          }
        }
      } catch (const ugbm::CException&) {
        EndTransaction(db, 0);
      }
      db.Close();
    }
  }
  ugbm::fuzz::CheckNothingOutside({});
  return 0;
}
