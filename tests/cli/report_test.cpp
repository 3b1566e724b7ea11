#include "cli/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/cli/cli_fixture.h"

namespace {

using cli_test::ReadFile;
using cli_test::TempFolder;

std::vector<ReportRow> SampleRows() {
    ReportRow written;
    written.path = "in/a.txt";
    written.output = "out/a.txt";
    written.outcome = "written";
    written.bytesIn = 120;
    written.bytesOut = 98;
    written.seconds = 0.0314;
    written.attempts = 1;
    ReportRow failed;
    failed.path = "in/odd, \"name\"\n.txt";
    failed.outcome = "failed";
    failed.reason = "service-reason";
    failed.message =
        "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE6\x8B\x92\xE7\xBB\x9D\xEF\xBC\x9A"
        "x\\y";  // 服务器拒绝：x\y
    failed.bytesIn = 7;
    failed.seconds = 2;
    failed.attempts = 4;
    return {written, failed};
}

TEST(Report, CsvHasAHeaderAndQuotesOnlyFieldsThatNeedIt) {
    EXPECT_EQ(CsvReport(SampleRows()),
              "path,outcome,reason,message,bytes_in,bytes_out,seconds,attempts,output\r\n"
              "in/a.txt,written,,,120,98,0.031,1,out/a.txt\r\n"
              "\"in/odd, \"\"name\"\"\n.txt\",failed,service-reason,"
              "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE6\x8B\x92\xE7\xBB\x9D\xEF\xBC\x9Ax\\y,"
              "7,0,2.000,4,\r\n");
    EXPECT_EQ(CsvReport({}),
              "path,outcome,reason,message,bytes_in,bytes_out,seconds,attempts,output\r\n");
}

TEST(Report, JsonIsAnArrayOfOneObjectPerRowWithEveryStringEscaped) {
    std::vector<ReportRow> rows = SampleRows();
    rows[0].path = std::string(
        "bad\xFF\xC0\xAF"
        "x\x01\t",
        9);  // not UTF-8, and control bytes
    EXPECT_EQ(JsonReport(rows),
              "[\n"
              "  {\"path\":\"bad\\ufffd\\ufffd\\ufffdx\\u0001\\t\",\"outcome\":\"written\","
              "\"reason\":\"\",\"message\":\"\",\"bytes_in\":120,\"bytes_out\":98,"
              "\"seconds\":0.031,\"attempts\":1,\"output\":\"out/a.txt\"},\n"
              "  {\"path\":\"in/odd, \\\"name\\\"\\n.txt\",\"outcome\":\"failed\","
              "\"reason\":\"service-reason\",\"message\":"
              "\"\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE6\x8B\x92\xE7\xBB\x9D\xEF\xBC\x9Ax\\\\y\","
              "\"bytes_in\":7,\"bytes_out\":0,\"seconds\":2.000,\"attempts\":4,\"output\":\"\"}\n"
              "]\n");
    EXPECT_EQ(JsonReport({}), "[]\n");
}

TEST(Report, WriteReportPicksTheFormatByExtensionAndSaysWhyItFailed) {
    TempFolder temp;
    std::string error;
    ASSERT_TRUE(WriteReport(temp / "r.csv", SampleRows(), error)) << error;
    EXPECT_EQ(ReadFile(temp / "r.csv"), CsvReport(SampleRows()));
    ASSERT_TRUE(WriteReport(temp / "r.Json", SampleRows(), error)) << error;
    EXPECT_EQ(ReadFile(temp / "r.Json"), JsonReport(SampleRows()));
    // Replaced whole on a second run.
    ASSERT_TRUE(WriteReport(temp / "r.csv", {}, error));
    EXPECT_EQ(ReadFile(temp / "r.csv"), CsvReport({}));

    EXPECT_FALSE(WriteReport(temp / "no/such/folder/r.csv", SampleRows(), error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path()).empty());
}

}  // namespace
