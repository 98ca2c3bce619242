/*
 * Checks the conversion of text between UTF-8 and numbered code pages, then the text files built
 * on it. The conversion tests compare exact bytes in both directions, with the two ways of
 * treating a character that the target lacks: raise an error, or put a substitute in its place.
 * The file tests write with one function and look at the raw bytes, then read back with the other,
 * in the Unicode, ANSI and system default formats. Failures are compared by error number. The ANSI
 * code page is a shared setting, so the test that changes it also puts it back.
 */
#include "platform/codepage/codepage.h"

#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "core/error.h"

namespace tw::codepage {
namespace {

// Built from the range and not from a C string, so zero bytes inside UTF-16 text are kept.
std::string AsText(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Gives 0 when nothing is thrown, so a call that wrongly succeeds fails the comparison. Exceptions
// of other types pass through.
Long ErrorNumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TwError& e) {
    return e.Info().number;
  }
  return 0;
}

TEST(CodePageTest, NamesOfCodePages) {
  EXPECT_EQ(IconvName(1252), "WINDOWS-1252");
  EXPECT_EQ(IconvName(65001), "UTF-8");
  EXPECT_EQ(IconvName(1200), "UTF-16LE");
  EXPECT_EQ(IconvName(437), "CP437");
  EXPECT_EQ(IconvName(28591), "ISO-8859-1");
  EXPECT_EQ(IconvName(12345), "");
  EXPECT_FALSE(IsSupported(0));
  EXPECT_TRUE(IsSupported(1251));
}

TEST(CodePageTest, FromUtf8IntoWindows1252) {
  EXPECT_EQ(AsText(FromUtf8("caf\xC3\xA9 \xE2\x82\xAC", 1252, Unmappable::Fail)), "caf\xE9 \x80");
  EXPECT_EQ(AsText(FromUtf8("", 1252, Unmappable::Fail)), "");
  // A character outside the code page.
  EXPECT_EQ(ErrorNumberOf([] { FromUtf8("a\xE6\x97\xA5z", 1252, Unmappable::Fail); }), 5);
  // The three bytes E6 97 A5 are one character and give one question mark, not three.
  EXPECT_EQ(AsText(FromUtf8("a\xE6\x97\xA5z", 1252, Unmappable::Replace)), "a?z");
  // Bytes that are not UTF-8.
  EXPECT_EQ(ErrorNumberOf([] { FromUtf8("a\xFFz", 1252, Unmappable::Fail); }), 5);
  EXPECT_EQ(AsText(FromUtf8("a\xFFz", 1252, Unmappable::Replace)), "a?z");
  // UTF-8 can hold the replacement character U+FFFD, EF BF BD, so it is used here instead of a
  // question mark.
  EXPECT_EQ(AsText(FromUtf8("a\xFFz", 65001, Unmappable::Replace)), "a\xEF\xBF\xBDz");
  // Replace covers characters, not the code page: an unknown number is an error in either mode.
  EXPECT_EQ(ErrorNumberOf([] { FromUtf8("x", 12345, Unmappable::Replace); }), 5);
}

TEST(CodePageTest, FromUtf8IntoUtf16) {
  // The last character, U+1F600, needs the surrogate pair D83D DE00, stored low byte first as 3D
  // D8 00 DE. The length 8 is given because the text contains zero bytes.
  EXPECT_EQ(AsText(FromUtf8("A\xC3\xA9\xF0\x9F\x98\x80", 1200, Unmappable::Fail)),
            std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8));
}

TEST(CodePageTest, ToUtf8FromCodePages) {
  EXPECT_EQ(ToUtf8("caf\xE9 \x80", 1252), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(ToUtf8("\xEF\xBB\xBF", 1252), "\xC3\xAF\xC2\xBB\xC2\xBF");  // a UTF-8 mark read as ANSI
  // Bytes that Windows-1252 leaves unassigned become the control characters of the same number, 81
  // to U+0081, so they can be written back.
  EXPECT_EQ(ToUtf8("\x81\x8D", 1252), "\xC2\x81\xC2\x8D");              // unassigned bytes
  EXPECT_EQ(ToUtf8(std::string("A\0\xE9\0", 4), 1200), "A\xC3\xA9");
  EXPECT_EQ(ToUtf8(std::string("A\0\x00\xD8", 4), 1200), "A\xEF\xBF\xBD");  // lone surrogate
  // The byte 80 that gave the euro sign in 1252 is U+0402 here.
  EXPECT_EQ(ToUtf8("\x80", 1251), "\xD0\x82");
}

TEST(CodePageTest, EveryWindows1252ByteRoundTrips) {
  // A text read in ANSI is written back to the same bytes, the five unassigned bytes included, so a
  // file read and written again keeps its encoding instead of falling back to UTF-8.
  std::string all;
  // The counter is an int because a char could not reach 256. The zero byte is left out.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string text = ToUtf8(all, 1252);
  EXPECT_EQ(AsText(FromUtf8(text, 1252, Unmappable::Fail)), all);
  // The C1 controls that Windows-1252 gives other characters are still outside it.
  EXPECT_EQ(ErrorNumberOf([] { FromUtf8("\xC2\x80", 1252, Unmappable::Fail); }), 5);
  // Byte 80 stands for the euro sign, so U+0080 has no byte of its own and is replaced. 81 is
  // unassigned, so U+0081 goes back to it.
  EXPECT_EQ(AsText(FromUtf8("\xC2\x80\xC2\x81", 1252, Unmappable::Replace)), "?\x81");
}

TEST(CodePageTest, AnsiCodePageCanBeChosen) {
  EXPECT_EQ(AnsiCodePage(), 1252);
  SetAnsiCodePage(1251);
  EXPECT_EQ(AnsiCodePage(), 1251);
  // 0 brings back the default, which also keeps the 1251 set above from reaching later tests.
  SetAnsiCodePage(0);
  EXPECT_EQ(AnsiCodePage(), 1252);
}

class TextFileTest : public ::testing::Test {
 protected:
  test::TempFolder tmp;
};

TEST_F(TextFileTest, UnicodeIsWrittenWithMarkAndReadWithOrWithout) {
  const std::string path = tmp / "u.txt";
  WriteTextFile(path, "A\xC3\xA9", kStreamUnicode);
  // The literal is split because a hex escape takes every hex digit that follows: joined, FE and
  // the letter A would be read as one number.
  EXPECT_EQ(test::ReadFile(path), std::string("\xFF\xFE"
                                              "A\0\xE9\0",
                                              6));
  EXPECT_EQ(ReadTextFile(path, kStreamUnicode), "A\xC3\xA9");
  test::WriteFile(path, std::string("A\0B\0", 4));
  EXPECT_EQ(ReadTextFile(path, kStreamUnicode), "AB");
}

TEST_F(TextFileTest, AnsiAndSystemDefaultUseTheAnsiCodePage) {
  const std::string path = tmp / "a.txt";
  for (Long format : {kStreamAnsi, kStreamSystemDefault}) {
    WriteTextFile(path, "caf\xC3\xA9\r\n", format);
    // The line end stays as the two characters given, without translation in either direction.
    EXPECT_EQ(test::ReadFile(path), "caf\xE9\r\n");
    EXPECT_EQ(ReadTextFile(path, format), "caf\xC3\xA9\r\n");
  }
}

TEST_F(TextFileTest, UnrepresentableTextLeavesFileUntouched) {
  const std::string path = tmp / "a.txt";
  test::WriteFile(path, "old");
  // The text has to be converted before the file is opened for writing. Otherwise the old content
  // would be gone by the time the error is raised.
  EXPECT_EQ(ErrorNumberOf([&] { WriteTextFile(path, "\xE6\x97\xA5", kStreamAnsi); }), 5);
  EXPECT_EQ(test::ReadFile(path), "old");
}

TEST_F(TextFileTest, ShorterTextReplacesLongerFile) {
  const std::string path = tmp / "a.txt";
  WriteTextFile(path, "a much longer text", kStreamAnsi);
  WriteTextFile(path, "short", kStreamAnsi);
  // The file must be cut to the new length, or the tail of the longer text would remain.
  EXPECT_EQ(test::ReadFile(path), "short");
}

TEST_F(TextFileTest, ReadAndWriteErrors) {
  // These are Visual Basic's runtime error numbers: 53 file not found, 62 input past end of file,
  // 70 permission denied, 76 path not found.
  EXPECT_EQ(ErrorNumberOf([&] { ReadTextFile(tmp / "missing.txt", kStreamAnsi); }), 53);
  test::WriteFile(tmp.Path() / "empty.txt", "");
  EXPECT_EQ(ErrorNumberOf([&] { ReadTextFile(tmp / "empty.txt", kStreamAnsi); }), 62);
  test::WriteFile(tmp.Path() / "bom.txt", "\xFF\xFE");
  // A file that holds only the byte order mark has no text, so it counts as empty.
  EXPECT_EQ(ErrorNumberOf([&] { ReadTextFile(tmp / "bom.txt", kStreamUnicode); }), 62);
  // The path is the folder itself, which exists but cannot be read as a file.
  EXPECT_EQ(ErrorNumberOf([&] { ReadTextFile(tmp.Path().string(), kStreamAnsi); }), 70);
  EXPECT_EQ(ErrorNumberOf([&] { WriteTextFile(tmp / "no/such/folder.txt", "x", kStreamAnsi); }), 76);
}

}  // namespace
}  // namespace tw::codepage
