// The CSV writer: file names, the quoting of fields, text-mode line ends, and failing streams.
#include "ugbm/ugb2ricsv/csv_writer.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

namespace ugbm {
namespace test {
namespace {

// 画像情報CSV, the header field.
const std::string kHeader = "\"\x89\xe6\x91\x9c\x8f\xee\x95\xf1\x43\x53\x56\"\r\n";

TEST(CsvWriterTest, FileNamesNeverRepeatWithinARun) {
  struct {
    u32 number;
    const char* name;
  } const cases[] = {
      {1, "ri_00001.csv"},       {42, "ri_00042.csv"},        {99999, "ri_99999.csv"},
      {100000, "ri_100000.csv"}, {1234567, "ri_1234567.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, CCsvWriter::FileName(c.number));
}

TEST(CsvWriterTest, FieldsAreQuotedAndLinesEndInCrLf) {
  struct {
    const char* text;
    const char* written;
  } const cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\r\nb", "\"a\r\nb\""},  // CR dropped; LF becomes CR LF
      {"a\rb\n", "\"ab\r\n\""},
      {"\x95\x5c", "\"\x95\x5c\""},          // 表: trail byte 0x5C as it is
      {"\x81\x22x\"", "\"\x81\x22x\"\"\""},  // a trail byte is never a quote
      {"\x81\rz", "\"\x81\rz\""},            // nor a carriage return
      {"ab\x95", "\"ab\x95\""},              // a lone lead byte at the end stays
      {"a,b", "\"a,b\""},
  };
  CTempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    {
      CCsvWriter writer;
      ASSERT_EQ(0, writer.OpenFile(folder.Path().c_str(), 7));
      writer.WriteField(c.text);
      writer.WriteField("x");
      writer.EndRow();
      EXPECT_EQ(0, writer.Close());
    }
    EXPECT_EQ(kHeader + c.written + "\"x\"\r\n", ReadWholeFile(folder / "ri_00007.csv"));
  }
}

TEST(CsvWriterTest, OpeningEmptiesTheFileAndAMissingFolderFails) {
  CTempFolder folder;
  WriteWholeFile(folder / "ri_00001.csv", "old contents that are longer than a header");
  CCsvWriter writer;
  ASSERT_EQ(0, writer.OpenFile(folder.Path().c_str(), 1));
  ASSERT_EQ(0, writer.OpenFile(folder.Path().c_str(), 2));  // closes the first
  EXPECT_EQ(kHeader, ReadWholeFile(folder / "ri_00001.csv"));
  EXPECT_EQ(-1, writer.OpenFile((folder / "missing").c_str(), 1));
  EXPECT_EQ(0, writer.Close());
  EXPECT_EQ(kHeader, ReadWholeFile(folder / "ri_00002.csv"));
}

TEST(CsvWriterTest, AFailedWriteIsReportedByCloseAndStays) {
  CTempFolder folder;
  WriteWholeFile(folder / "ri_00001.csv", "");
  FILE* readOnly = fopen((folder / "ri_00001.csv").c_str(), "rb");
  ASSERT_NE(nullptr, readOnly);
  CCsvWriter writer;
  writer.Attach(readOnly);
  EXPECT_FALSE(writer.Failed());
  writer.WriteHeader();
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(-1, writer.Close());
  // The failure is remembered: the next file cannot report success for the run.
  EXPECT_EQ(-1, writer.OpenFile(folder.Path().c_str(), 2));
}

}  // namespace
}  // namespace test
}  // namespace ugbm
