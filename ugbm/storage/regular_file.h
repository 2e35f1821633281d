// A file of a running transaction that is read and written in place.
#pragma once

#include "ugbm/storage/file.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {

// Works straight on the file on disk, exactly as the plain context's CFile does: the transaction
// context hands it out where nothing needs to be logged (files created in the running
// transaction, reads of files without logged changes, every file of a read-only transaction). A
// writable one shares the file with nobody, a read-only one with readers. Used by one thread at a
// time.
class CRegularFile final : public CHandleFile<CTransaction::IFile> {
public:
  // Opens an existing file; throws when it cannot.
  using CHandleFile::CHandleFile;
};

}  // namespace ugbm
