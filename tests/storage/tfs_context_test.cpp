// The file-system context over a transaction context: forwarding and ownership.
#include "ugbm/storage/tfs_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/record_file.h"
#include "ugbm/storage/t_context.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {
namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::StrEq;

// Plays the transaction context, so a test sets each answer and sees each call. A method with no
// expectation only warns and answers zero or null, so a test that forbids a call has to say
// Times(0).
class MockTContext : public CTransaction::IContext {
public:
  MOCK_METHOD(u32, IsWritable, (), (override));
  MOCK_METHOD(CTransaction::IFile*, OpenFile, (const char*, int), (override));
  MOCK_METHOD(void, CloseFile, (CTransaction::IFile*), (override));
  MOCK_METHOD(int, CreateEmptyFile, (const char*), (override));
  MOCK_METHOD(void, RemoveFile, (const char*), (override));
  MOCK_METHOD(int, MakeFolder, (const char*), (override));
  MOCK_METHOD(void, RemoveFolder, (const char*), (override));
};

// The file the mocked OpenFile hands out. It can live on the test's stack because the mocked
// CloseFile deletes nothing.
class MockTFile : public CTransaction::IFile {
public:
  MOCK_METHOD(u32, Read, (void*, u32), (override));
  MOCK_METHOD(u32, Write, (const void*, u32), (override));
  MOCK_METHOD(u64, GetSize, (), (override));
  MOCK_METHOD(u64, Seek, (i64, u32), (override));
  MOCK_METHOD(u64, Tell, (), (override));
  MOCK_METHOD(void, Truncate, (), (override));
};

TEST(TFSContextTest, ForwardsEveryOperationAndAnswer) {
  MockTContext transaction;
  CFileSystem::IContext* context = CFileSystem::CreateTFSContext(&transaction);
  EXPECT_EQ(context->GetTContext(), &transaction);
  // The first call gets 0 and the second 7. The checks ask only for zero and nonzero, so the
  // context may turn 7 into another nonzero value, while the 5 from CreateEmptyFile below has to
  // arrive unchanged.
  EXPECT_CALL(transaction, IsWritable()).WillOnce(Return(0u)).WillOnce(Return(7u));
  EXPECT_EQ(context->IsWritable(), 0);
  EXPECT_NE(context->IsWritable(), 0);
  EXPECT_CALL(transaction, CreateEmptyFile(StrEq("a"))).WillOnce(Return(5));
  EXPECT_CALL(transaction, MakeFolder(StrEq("b"))).WillOnce(Return(0));
  EXPECT_CALL(transaction, RemoveFile(StrEq("c")));
  EXPECT_CALL(transaction, RemoveFolder(StrEq("d"))).WillOnce(::testing::Throw(CException()));
  EXPECT_EQ(context->CreateEmptyFile("a"), 5);
  EXPECT_EQ(context->MakeFolder("b"), 0);
  context->RemoveFile("c");
  EXPECT_THROW(context->RemoveFolder("d"), CException);
  // The transaction is a local of the test, so a context that destroyed it here would break the
  // call that follows.
  DestroyObject(context);  // leaves the transaction context alone
  EXPECT_CALL(transaction, MakeFolder(StrEq("e"))).WillOnce(Return(0));
  EXPECT_EQ(transaction.MakeFolder("e"), 0);
}

TEST(TFSContextTest, AFileGoesBackToTheTransactionContextWhenClosed) {
  MockTContext transaction;
  CFileSystem::IContext* context = CFileSystem::CreateTFSContext(&transaction);
  MockTFile inner;
  EXPECT_CALL(transaction, OpenFile(StrEq("f"), 1)).WillOnce(Return(&inner));
  CFileSystem::IFile* file = context->OpenFile("f", 1);
  char buffer[4];
  // Asks for 4 bytes and gets 3, so the wrapper has to pass on the short count rather than the
  // requested one.
  EXPECT_CALL(inner, Read(buffer, 4u)).WillOnce(Return(3u));
  EXPECT_CALL(inner, Write(buffer, 2u)).WillOnce(Return(2u));
  // Needs more than 32 bits: cut to a u32, 1 << 40 would come out as 0.
  EXPECT_CALL(inner, GetSize()).WillOnce(Return(1ull << 40));
  // The negative offset shows that the sign survives the forwarding.
  EXPECT_CALL(inner, Seek(-5, 2u)).WillOnce(Return(9u));
  EXPECT_CALL(inner, Tell()).WillOnce(Return(9u));
  EXPECT_CALL(inner, Truncate()).WillOnce(::testing::Throw(CException()));
  EXPECT_EQ(file->Read(buffer, 4), 3u);
  EXPECT_EQ(file->Write(buffer, 2), 2u);
  EXPECT_EQ(file->GetSize(), 1ull << 40);
  EXPECT_EQ(file->Seek(-5, 2), 9u);
  EXPECT_EQ(file->Tell(), 9u);
  EXPECT_THROW(file->Truncate(), CException);
  DestroyObject(context);  // files hold the transaction context, not this one
  // Set only after the context is gone, so the one call it demands has to come from destroying the
  // file, with the inner file and not the wrapper as its argument.
  EXPECT_CALL(transaction, CloseFile(&inner));
  DestroyObject(file);
}

TEST(TFSContextTest, FailedOpensAndNullContextsThrow) {
  EXPECT_THROW(CFileSystem::CreateTFSContext(nullptr), CException);
  MockTContext transaction;
  CTFSContext context(&transaction, DestroyObject);
  EXPECT_CALL(transaction, OpenFile(_, _)).WillOnce(::testing::Throw(CException()));
  // Covers both cases below: an open that threw has no file to give back, and closing null must
  // stop before the transaction.
  EXPECT_CALL(transaction, CloseFile(_)).Times(0);
  EXPECT_THROW(context.OpenFile("missing", 0), CException);
  context.CloseFile(nullptr);
}

TEST(TFSContextTest, AStoreRefusesAWritableOpenOverAReadOnlyTransaction) {
  MockTContext transaction;
  CTFSContext context(&transaction, DestroyObject);
  EXPECT_CALL(transaction, IsWritable()).WillRepeatedly(Return(0u));
  // The refusal has to come from the IsWritable answer alone, before any file is opened.
  EXPECT_CALL(transaction, OpenFile(_, _)).Times(0);
  CRecordFile records;
  EXPECT_THROW(records.Open(&context, "records", 1), CException);
}

TEST(TFSContextTest, ClosingAFileRecordsItsNewSizeInTheLog) {
  test::CTempFolder root;
  const std::string path = root / "data";
  test::WriteWholeFile(path, "0123456789");
  CTContext transaction(root.Path().c_str(), 1, DestroyObject);
  CFileSystem::IContext* context = CFileSystem::CreateTFSContext(&transaction);
  CFileSystem::IFile* file = context->OpenFile(path.c_str(), 1);
  // Origin 2 counts from the end, so the write starts at offset 10 and the size becomes 10 + 2 =
  // 12.
  file->Seek(0, 2);
  EXPECT_EQ(file->Write("ab", 2), 2u);
  // The close has to come before the logged size is read, since closing is what records it.
  context->CloseFile(file);
  DestroyObject(context);
  EXPECT_EQ(ReadLoggedSize(GetKeyFolder(CPath(root.Path().c_str()), path.c_str())), 12u);
  // The transaction is never committed here, so the file on disk keeps its ten bytes while the log
  // already says 12.
  EXPECT_EQ(test::ReadWholeFile(path), "0123456789");
}

}  // namespace
}  // namespace ugbm
