/*
 * Exercises a file system context that works on the disk without a transaction: making, removing
 * and opening files and folders, then reading and writing through an opened file. Every test gets
 * its own temporary folder and two contexts, one writable and one read-only, so the same call can
 * be tried on both. Effects are mostly checked behind the context's back, with a whole-file read
 * or Win32 attributes. Return codes tell of a path that is taken or a folder without a parent,
 * while CException stands for refusals and other failures.
 */
#include "ugbm/storage/fs_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/storage/file.h"

namespace ugbm {
namespace {

using test::CTempFolder;
using test::ReadWholeFile;
using test::WriteWholeFile;

// A context is released through DestroyObject, so a unique_ptr with its default delete would not
// do.
struct CContextDeleter {
  void operator()(CFileSystem::IContext* context) const { DestroyObject(context); }
};
typedef std::unique_ptr<CFileSystem::IContext, CContextDeleter> ContextPtr;

// A file of a context, given back to it at the end of the scope.
class CScopedFile {
public:
  // If OpenFile throws, the object was never constructed, so the destructor does not run and
  // nothing is handed back.
  CScopedFile(CFileSystem::IContext* context, const std::string& path, int writable)
      : m_pContext(context), m_pFile(context->OpenFile(path.c_str(), writable)) {}
  // The file goes back to the context that opened it, which therefore has to outlive this object.
  ~CScopedFile() { m_pContext->CloseFile(m_pFile); }
  CFileSystem::IFile* operator->() const { return m_pFile; }

private:
  CFileSystem::IContext* m_pContext;
  CFileSystem::IFile* m_pFile;
};

class FSContextTest : public ::testing::Test {
protected:
  std::string Path(const char* name) const { return m_folder / name; }

  // Declared before the contexts and so destroyed after them: the folder goes only when both
  // contexts are gone.
  CTempFolder m_folder;
  ContextPtr m_context{CFileSystem::CreateFSContext(1)};
  ContextPtr m_readOnly{CFileSystem::CreateFSContext(0)};
};

TEST_F(FSContextTest, ReportsItsFlagAndNoTransaction) {
  EXPECT_NE(0, m_context->IsWritable());
  EXPECT_EQ(0, m_readOnly->IsWritable());
  EXPECT_EQ(nullptr, m_context->GetTContext());
  EXPECT_EQ(nullptr, m_readOnly->GetTContext());
}

TEST_F(FSContextTest, CreatesFilesAndFoldersOnce) {
  std::string file = Path("file"), folder = Path("folder");
  EXPECT_EQ(0, m_context->CreateEmptyFile(file.c_str()));
  EXPECT_EQ("", ReadWholeFile(file));
  // 5 means that the path is taken, whether by a file or by a folder; the mixed cases below give
  // the same code.
  EXPECT_EQ(5, m_context->CreateEmptyFile(file.c_str()));
  EXPECT_EQ(0, m_context->MakeFolder(folder.c_str()));
  EXPECT_EQ(5, m_context->MakeFolder(folder.c_str()));
  EXPECT_EQ(5, m_context->CreateEmptyFile(folder.c_str()));
  EXPECT_EQ(5, m_context->MakeFolder(file.c_str()));
  // A missing parent is reported in two ways: MakeFolder returns 1, CreateEmptyFile throws.
  EXPECT_EQ(1, m_context->MakeFolder(Path("missing\\child").c_str()));
  EXPECT_THROW(m_context->CreateEmptyFile(Path("missing\\file").c_str()), CException);
}

TEST_F(FSContextTest, RemovesFilesAndEmptyFolders) {
  std::string file = Path("file"), folder = Path("folder"), inner = Path("folder\\inner");
  WriteWholeFile(file, "x");
  ASSERT_EQ(0, m_context->MakeFolder(folder.c_str()));
  WriteWholeFile(inner, "y");

  // Removing what is not there counts as done, but a path of the wrong kind or a folder with
  // contents throws.
  EXPECT_NO_THROW(m_context->RemoveFile(Path("missing").c_str()));
  EXPECT_NO_THROW(m_context->RemoveFolder(Path("missing").c_str()));
  EXPECT_THROW(m_context->RemoveFile(folder.c_str()), CException);
  EXPECT_THROW(m_context->RemoveFolder(folder.c_str()), CException);  // not empty
  EXPECT_EQ("y", ReadWholeFile(inner));

  // The inner file has to go first, since RemoveFolder takes only an empty folder.
  m_context->RemoveFile(inner.c_str());
  m_context->RemoveFolder(folder.c_str());
  m_context->RemoveFile(file.c_str());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(file.c_str()));
}

TEST_F(FSContextTest, ReadOnlyContextRefusesEveryChangeBeforeLookingAtThePath) {
  std::string file = Path("file"), missing = Path("missing");
  WriteWholeFile(file, "x");
  // The missing path proves the order of the checks: a writable context removes it without
  // complaint, so a throw here can only come from the read-only flag.
  for (const std::string& path : {file, missing}) {
    EXPECT_THROW(m_readOnly->CreateEmptyFile(path.c_str()), CException) << path;
    EXPECT_THROW(m_readOnly->RemoveFile(path.c_str()), CException) << path;
    EXPECT_THROW(m_readOnly->MakeFolder(path.c_str()), CException) << path;
    EXPECT_THROW(m_readOnly->RemoveFolder(path.c_str()), CException) << path;
  }
  EXPECT_EQ("x", ReadWholeFile(file));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(missing.c_str()));
}

TEST_F(FSContextTest, OpenNeverCreatesAFile) {
  std::string missing = Path("missing");
  EXPECT_THROW(m_context->OpenFile(missing.c_str(), 1), CException);
  EXPECT_THROW(m_readOnly->OpenFile(missing.c_str(), 0), CException);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(missing.c_str()));
  m_context->CloseFile(nullptr);
}

TEST_F(FSContextTest, FileReadsWritesSeeksAndTruncates) {
  std::string path = Path("data");
  WriteWholeFile(path, "0123456789");
  {
    CScopedFile file(m_context.get(), path, 1);
    char buffer[16] = {};
    EXPECT_EQ(10u, file->GetSize());
    EXPECT_EQ(4u, file->Read(buffer, 4));
    EXPECT_EQ("0123", std::string(buffer, 4));
    EXPECT_EQ(4u, file->Tell());
    // The second argument of Seek is the origin: 0 the start, 1 the current position, 2 the end.
    // Here 4 + 3 = 7, which leaves 3 of the 10 bytes for the next read.
    EXPECT_EQ(7u, file->Seek(3, 1));
    EXPECT_EQ(3u, file->Read(buffer, 16));  // short at the end
    EXPECT_EQ(0u, file->Read(buffer, 16));  // nothing at the end
    EXPECT_EQ(10u, file->Seek(0, 2));
    EXPECT_EQ(8u, file->Seek(-2, 2));
    EXPECT_THROW(file->Seek(-1, 0), CException);
    EXPECT_EQ(8u, file->Tell());  // a refused seek leaves the position
    EXPECT_EQ(12u, file->Seek(12, 0));  // past the end
    // Two bytes written at position 12 of a 10-byte file make it 14 long.
    EXPECT_EQ(2u, file->Write("ab", 2));
    EXPECT_EQ(14u, file->GetSize());
    EXPECT_EQ(5u, file->Seek(5, 0));
    file->Truncate();
    EXPECT_EQ(5u, file->GetSize());
    // 5 GiB + 3 does not fit in 32 bits; a position cut to 32 bits would come back as 0x40000003.
    // Seeking alone does not lengthen the file, as the read after the scope still finds 5 bytes.
    const u64 beyond4GiB = 0x140000003ull;
    EXPECT_EQ(beyond4GiB, file->Seek(static_cast<i64>(beyond4GiB), 0));
    EXPECT_EQ(beyond4GiB, file->Tell());
    EXPECT_EQ(beyond4GiB - 2, file->Seek(-2, 1));
  }
  EXPECT_EQ(std::string("01234"), ReadWholeFile(path));
}

TEST_F(FSContextTest, WritableOpenSharesWithNobodyAndReadOpenWithReaders) {
  std::string path = Path("shared");
  WriteWholeFile(path, "x");
  {
    CScopedFile writer(m_context.get(), path, 1);
    EXPECT_THROW(CFile(path.c_str(), 0), CException);
    EXPECT_THROW(CFile(path.c_str(), 1), CException);
  }
  {
    CScopedFile reader(m_readOnly.get(), path, 0);
    EXPECT_NO_THROW(CFile(path.c_str(), 0));
    EXPECT_THROW(CFile(path.c_str(), 1), CException);
    char c = 0;
    EXPECT_EQ(1u, reader->Read(&c, 1));
    EXPECT_EQ(0u, reader->Write("y", 1));  // a read-only file moves nothing
  }
  // Opening for writing succeeds only because both scoped files are closed by now. The size of 1
  // also shows that the refused write added nothing.
  CFile writer(path.c_str(), 1);
  EXPECT_EQ(1u, writer.GetSize());
}

}  // namespace
}  // namespace ugbm
