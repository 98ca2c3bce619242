// The tw-recordset tool, run as a program on the fixture and on bad files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/child_process.h"
#include "platform/adodb/test_util.h"

namespace tw::ado {
namespace {

// Runs the tool with the arguments (each already quoted for the shell).
test::ProcessOutcome Tool(const std::string& args) {
  // Each run gets its own folder for the captured streams, and the folder goes away on return, so
  // callers work from the outcome alone.
  const test::TempFolder streams;
  return test::RunCommand(test::ShellQuote(TW_RECORDSET_EXE) + " " + args, streams.Path());
}

std::vector<nlohmann::json> Lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  // parse throws on a line that is not JSON, a blank one included, so stray output from the tool
  // fails the test. Empty output gives an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The path is only wrapped, not escaped, so it must not contain a single quote.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

TEST(RecordsetTool, DumpsTheFixtureAsJsonLines) {
  const test::ProcessOutcome r = Tool("dump " + Quoted(test::FixturePath()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  // The first line describes the columns and each further line is one row, so ten lines mean nine
  // rows, and lines[5] is the fifth row.
  ASSERT_EQ(lines.size(), 10u);
  const auto& columns = lines[0]["columns"];
  ASSERT_EQ(columns.size(), 6u);
  EXPECT_EQ(columns[0],
            (nlohmann::json{{"name", "DebtorKey"}, {"type", 3}, {"size", 4}, {"attributes", 0x52}}));
  EXPECT_EQ(columns[4]["type"], 6);
  // A row is an array in column order, with dates as ISO text and amounts as JSON numbers.
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"([1,"Kakaa","Kak Pinjam buat beli kayu buat rumah",)"
                                            R"("2001-09-01T00:00:00",2000.0,"Unpaid"])"));
  EXPECT_DOUBLE_EQ(lines[5][4].get<double>(), 895.556);
  EXPECT_EQ(lines[9][3], "2002-02-02T02:02:02");
}

TEST(RecordsetTool, DumpShowsPendingChangesAppliedAndEveryKindOfValue) {
  // The process ID in the name keeps test programs running at the same time from sharing a file.
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_tw_tool_pending.xml";
  test::WriteFile(
      path,
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
      "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
      "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'>"
      "<s:ElementType name='row' content='eltOnly' rs:updatable='true'>"
      "<s:AttributeType name='n' rs:number='1'><s:datatype dt:type='int'/></s:AttributeType>"
      "<s:AttributeType name='b' rs:number='2'><s:datatype dt:type='boolean'/></s:AttributeType>"
      "<s:AttributeType name='g' rs:number='3'><s:datatype dt:type='uuid'/></s:AttributeType>"
      "<s:AttributeType name='x' rs:number='4'><s:datatype dt:type='bin.hex'/></s:AttributeType>"
      "<s:AttributeType name='d' rs:number='5'><s:datatype dt:type='dateTime'/></s:AttributeType>"
      "</s:ElementType></s:Schema><rs:data>"
      "<z:row n='1' b='True' g='{8ac68d3d-8a09-4403-8860-d0e494bbe894}' x='0A0B' "
      "d='2001-01-01T10:00:00.250'/>"
      "<rs:delete><z:row n='2'/></rs:delete>"
      "<rs:update><rs:original><z:row n='3'/></rs:original><z:row n='30' b='false'/></rs:update>"
      "</rs:data></xml>");
  const test::ProcessOutcome r = Tool("dump " + Quoted(path));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  // One line for the columns and two for rows: the deleted row n=2 is left out, and the updated
  // row appears once, with its new values.
  ASSERT_EQ(lines.size(), 3u);
  // The dump has its own spelling of some values: the identifier comes out in upper case, the
  // binary value 0A0B in lower case, and the fraction of the second is kept.
  EXPECT_EQ(lines[1],
            nlohmann::json::parse(
                R"([1,true,"{8AC68D3D-8A09-4403-8860-D0E494BBE894}","0a0b","2001-01-01T10:00:00.250"])"));
  // The update gives n and b only, so the other three columns are null. The original n=3 does not
  // show.
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"([30,false,null,null,null])"));
  std::remove(path.c_str());
}

TEST(RecordsetTool, CopyKeepsEverything) {
  const std::string out = ::testing::TempDir() + std::to_string(getpid()) + "_tw_tool_copy.xml";
  ASSERT_EQ(Tool("copy " + Quoted(test::FixturePath()) + " " + Quoted(out)).exitCode, 0);
  const test::ProcessOutcome original = Tool("dump " + Quoted(test::FixturePath()));
  const test::ProcessOutcome copied = Tool("dump " + Quoted(out));
  // The dumps are compared, not the files, since a copy may lay out the same content differently
  // from its source.
  EXPECT_EQ(copied.out, original.out);
  const std::string once = test::ReadFile(out);
  // Source and target are the same file here, so the tool must have read all of it before it
  // starts to write. Equal bytes afterwards show that a file the tool wrote is copied without
  // further change.
  ASSERT_EQ(Tool("copy " + Quoted(out) + " " + Quoted(out)).exitCode, 0);
  EXPECT_EQ(test::ReadFile(out), once);
  std::remove(out.c_str());
}

TEST(RecordsetTool, CopyKeepsExactNumbersAndTheirTypes) {
  const std::string in = ::testing::TempDir() + std::to_string(getpid()) + "_tw_tool_numbers.xml";
  const std::string out = in + ".copy.xml";
  test::WriteFile(
      in,
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
      "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
      "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
      "<s:AttributeType name='n' rs:number='1'><s:datatype dt:type='number'/></s:AttributeType>"
      "</s:ElementType></s:Schema><rs:data>"
      "<z:row n='12345678901234567.25'/><z:row n='5.0'/><z:row n='5'/></rs:data></xml>");
  ASSERT_EQ(Tool("copy " + Quoted(in) + " " + Quoted(out)).exitCode, 0);
  const std::string copied = test::ReadFile(out);
  EXPECT_NE(copied.find("n='12345678901234567.25'"), std::string::npos) << copied;
  EXPECT_NE(copied.find("n='5.0'"), std::string::npos) << copied;
  EXPECT_NE(copied.find("n='5'"), std::string::npos) << copied;
  ASSERT_EQ(Tool("copy " + Quoted(out) + " " + Quoted(out)).exitCode, 0);
  EXPECT_EQ(test::ReadFile(out), copied);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(RecordsetTool, BadFileGivesOneLineNamingFileAndLine) {
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_tw_tool_bad.xml";
  std::string text = test::ReadFile(test::FixturePath());
  const std::size_t at = text.find("DebtorKey=\"3\"");
  ASSERT_NE(at, std::string::npos);
  // The 13 characters replaced are DebtorKey="3" with its quotes. Neither text holds a line break,
  // so the bad value stays on the line that the message must name.
  text.replace(at, 13, "DebtorKey=\"x3\"");
  test::WriteFile(path, text);
  const test::ProcessOutcome r = Tool("dump " + Quoted(path));
  EXPECT_NE(r.exitCode, 0);
  // Rows before the bad one must not be printed, so the tool has to read the whole file before it
  // writes any output.
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 28:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'x3'"), std::string::npos) << r.err;
  std::remove(path.c_str());

  // The file has just been removed, so the same path now serves as the missing one.
  const test::ProcessOutcome missing = Tool("dump " + Quoted(path));
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.err.find(path), std::string::npos);
  EXPECT_NE(Tool("").exitCode, 0) << "a subcommand is required";
}

}  // namespace
}  // namespace tw::ado
