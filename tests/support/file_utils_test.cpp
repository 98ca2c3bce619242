/*
 * Checks reading and writing whole text files in the ANSI code page, UTF-16 and UTF-8, and the
 * byte conversion beside them. Most tests put raw bytes on one side and UTF-8 text on the other,
 * so that a wrong conversion shows as a byte difference. File problems do not reach the caller as
 * exceptions: reading gives empty text, writing simply returns, and the log is where the error is
 * found.
 */
#include "support/file_utils.h"

#include "platform/codepage/codepage.h"
#include "support_fixture.h"

namespace tw {
namespace {

using namespace basFileUtils;
using test::ReadFile;
using test::WriteFile;

// Reading logs a start line even when it succeeds, so a test that reads and expects no errors must
// ask Problems(); tests that only write can check Entries() directly.
class FileUtilsTest : public test::SupportTest {
 protected:
  // The entries without the start lines of GetBodyFromTextFile (level 128).
  std::vector<std::string> Problems() const {
    std::vector<std::string> out;
    for (const auto& t : Texts()) {
      // rfind with position 0 can match only at the start, so this drops the lines that begin with
      // the prefix.
      if (t.rfind(".GetBodyFromTextFile, Start, File:", 0) != 0) out.push_back(t);
    }
    return out;
  }
};

TEST_F(FileUtilsTest, ReadingStopsAtTheFirstNul) {
  // The explicit length 3 keeps the NUL and the B; without it the string would end at the NUL and
  // the test would prove nothing.
  WriteFile(tmp.Path() / "nul.txt", std::string("A\0B", 3));
  EXPECT_EQ(GetBodyFromTextFile(tmp / "nul.txt", 0), "A");
  EXPECT_EQ(Texts(), std::vector<std::string>{".GetBodyFromTextFile, Start, File:" + (tmp / "nul.txt")});
  EXPECT_EQ(Entries()[0].eventType, 4);
}

TEST_F(FileUtilsTest, ReadingTheEncodings) {
  WriteFile(tmp.Path() / "ansi.txt", "caf\xE9");
  EXPECT_EQ(GetBodyFromTextFile(tmp / "ansi.txt", 0), "caf\xC3\xA9");
  EXPECT_EQ(GetBodyFromTextFile(tmp / "ansi.txt", 2), "caf\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit that follows, and A is one.
  // The 6 bytes are the mark FF FE and two little-endian units of two bytes.
  WriteFile(tmp.Path() / "uni.txt", std::string("\xFF\xFE"
                                                "A\0\xE9\0",
                                                6));
  EXPECT_EQ(GetBodyFromTextFile(tmp / "uni.txt", 1), "A\xC3\xA9");
  // A UTF-8 file with mark, read as ANSI, starts with the three mis-decoded characters.
  WriteFile(tmp.Path() / "utf8.txt", "\xEF\xBB\xBFx");
  // Each byte of the mark becomes a character of its own: EF gives C3 AF, BB gives C2 BB and BF
  // gives C2 BF.
  EXPECT_EQ(GetBodyFromTextFile(tmp / "utf8.txt", 0), "\xC3\xAF\xC2\xBB\xC2\xBFx");
  // Backslashes in the path.
  WriteFile(tmp.Path() / "sub" / "page.rec", "p");
  EXPECT_EQ(GetBodyFromTextFile(tmp.Path().string() + "\\sub\\page.rec", 2), "p");
  EXPECT_TRUE(Problems().empty());
}

TEST_F(FileUtilsTest, MissingFileGivesEmptyTextWithoutError) {
  EXPECT_EQ(GetBodyFromTextFile(tmp / "missing.txt", 0), "");
  EXPECT_TRUE(Problems().empty());
}

TEST_F(FileUtilsTest, EmptyFileFailsInReadAllAndIsLogged) {
  WriteFile(tmp.Path() / "empty.txt", "");
  // The caller gets the same empty text as for a missing file; only the logged error 62 tells the
  // two apart.
  EXPECT_EQ(GetBodyFromTextFile(tmp / "empty.txt", 0), "");
  const auto problems = Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind(".GetBodyFromTextFile, File:" + (tmp / "empty.txt") + "\tError: #62\t", 0), 0u)
      << problems[0];
}

TEST_F(FileUtilsTest, WritingAnsiAndUnicode) {
  // Code 0 writes é as the single byte E9, while code 1 writes the mark FF FE and two bytes per
  // character.
  WriteBodyToTextFile(tmp / "a.rec", "caf\xC3\xA9\r\n", 0);
  EXPECT_EQ(ReadFile(tmp.Path() / "a.rec"), "caf\xE9\r\n");
  WriteBodyToTextFile(tmp / "u.rec", "A\xC3\xA9", 1);
  EXPECT_EQ(ReadFile(tmp.Path() / "u.rec"), std::string("\xFF\xFE"
                                                        "A\0\xE9\0",
                                                        6));
  WriteBodyToTextFile(tmp / "d.rec", "x", 2);
  EXPECT_EQ(ReadFile(tmp.Path() / "d.rec"), "x");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(FileUtilsTest, AnsiTextOutsideTheCodePageFallsBackToUtf8Silently) {
  WriteFile(tmp.Path() / "a.rec", "old content");
  // The last character has no place in the ANSI code page, so the whole text is written as UTF-8,
  // without a mark. The outer spaces are gone as well.
  WriteBodyToTextFile(tmp / "a.rec", " <Tw:ReportID>12</Tw:ReportID> \xE6\x97\xA5 ", 0);
  EXPECT_EQ(ReadFile(tmp.Path() / "a.rec"), "<Tw:ReportID>12</Tw:ReportID> \xE6\x97\xA5");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(FileUtilsTest, ShorterTextLeavesNoTraceOfLongerFile) {
  // Both writers must cut the old file: 6 bytes written over 500 without truncation would leave
  // 494 of the x behind.
  WriteFile(tmp.Path() / "a.xml", std::string(500, 'x'));
  WriteUTF8TextFile(tmp / "a.xml", "<xml/>");
  EXPECT_EQ(ReadFile(tmp.Path() / "a.xml"), "<xml/>");
  WriteBodyToTextFile(tmp / "a.xml", "ab", 0);
  EXPECT_EQ(ReadFile(tmp.Path() / "a.xml"), "ab");
}

TEST_F(FileUtilsTest, Utf8FileLosesMisreadMarkAndOuterSpaces) {
  // These six bytes are what a UTF-8 mark turns into when it is read as ANSI, as in
  // ReadingTheEncodings, so text read that way is written back without it.
  WriteUTF8TextFile(tmp / "m.xml", "\xC3\xAF\xC2\xBB\xC2\xBF<xml attr=\"\xC3\xA9\"/>");
  EXPECT_EQ(ReadFile(tmp.Path() / "m.xml"), "<xml attr=\"\xC3\xA9\"/>");
  // Only spaces are trimmed: the two after the line break go, the line break itself stays.
  WriteUTF8TextFile(tmp / "s.xml", "   <xml/>\r\n  ");
  EXPECT_EQ(ReadFile(tmp.Path() / "s.xml"), "<xml/>\r\n");
  // The mark only once, and only at the start.
  const std::string mark = "\xC3\xAF\xC2\xBB\xC2\xBF";
  WriteUTF8TextFile(tmp / "t.xml", mark + mark + "x" + mark);
  EXPECT_EQ(ReadFile(tmp.Path() / "t.xml"), mark + "x" + mark);
  WriteUTF8TextFile(tmp / "e.xml", "");
  EXPECT_EQ(ReadFile(tmp.Path() / "e.xml"), "");
  // Empty text must still create the file, which the empty content alone need not prove.
  EXPECT_TRUE(std::filesystem::exists(tmp.Path() / "e.xml"));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(FileUtilsTest, WriteFailuresAreLogged) {
  // The folder does not exist and is not created; both calls return normally and log error 76.
  WriteBodyToTextFile(tmp / "no/such/a.rec", "x", 0);
  WriteUTF8TextFile(tmp / "no/such/b.xml", "x");
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind(".WriteBodyToTextFile, File:" + (tmp / "no/such/a.rec") + "\tError: #76\t", 0), 0u)
      << texts[0];
  EXPECT_EQ(texts[1].rfind(".WriteUTF8TextFile, @Line#30\tError: #76\t", 0), 0u) << texts[1];
}

TEST_F(FileUtilsTest, FormatsOfEncodingCodes) {
  EXPECT_EQ(GetFSOTxtFileFormat(1), -1);
  EXPECT_EQ(GetFSOTxtFileFormat(2), -2);
  EXPECT_EQ(GetFSOTxtFileFormat(0), 0);
  // Codes other than 1 and 2 fall back to the format of code 0.
  EXPECT_EQ(GetFSOTxtFileFormat(3), 0);
  EXPECT_EQ(GetFSOTxtFileFormat(-1), 0);
}

TEST_F(FileUtilsTest, UnicodeToMultiByte) {
  // Copies by range, so NUL bytes in the result stay in the compared string.
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text(UnicodeToMultiByte("caf\xC3\xA9", 65001)), "caf\xC3\xA9");
  // The three UTF-8 bytes of the last character are one character, hence a single question mark.
  EXPECT_EQ(text(UnicodeToMultiByte("caf\xC3\xA9 \xE6\x97\xA5", 1252)), "caf\xE9 ?");
  // An unknown code page gives the same bytes as 1200: two per character, low byte first, with no
  // mark.
  EXPECT_EQ(text(UnicodeToMultiByte("Ab", 12345)), std::string("A\0b\0", 4));  // no such code page
  EXPECT_EQ(text(UnicodeToMultiByte("Ab", 1200)), std::string("A\0b\0", 4));
  EXPECT_TRUE(UnicodeToMultiByte("", 65001).empty());
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace tw
