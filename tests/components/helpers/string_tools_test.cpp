#include "components/helpers/string_tools.h"

#include <gtest/gtest.h>

#include <random>

#include "core/error.h"

namespace tw {
namespace {

const StringTools& Tools() {
  return StringTools::Instance();
}

TEST(StringToolsTest, ToStringGivesEmptyTextForNullAndEmpty) {
  EXPECT_EQ(Tools().ToString(Variant::Null()), "");
  EXPECT_EQ(Tools().ToString(Variant()), "");
  EXPECT_EQ(Tools().ToString(Variant("abc")), "abc");
  EXPECT_EQ(Tools().ToString(Variant(10001)), "10001");
  EXPECT_EQ(Tools().ToString(Variant(true)), "True");
  EXPECT_EQ(Tools().ToString(Variant(List{})), "");
}

TEST(StringToolsTest, QuoteNameDoublesClosingBrackets) {
  EXPECT_EQ(Tools().QuoteName("tblUser"), "[tblUser]");
  EXPECT_EQ(Tools().QuoteName("a]b"), "[a]]b]");
  EXPECT_EQ(Tools().QuoteName("x]; DROP TABLE t; --"), "[x]]; DROP TABLE t; --]");
  EXPECT_EQ(Tools().QuoteName(""), "[]");
}

TEST(StringToolsTest, EnsurePrefixIgnoresCase) {
  EXPECT_EQ(Tools().EnsurePrefix("nID=3", "WHERE "), "WHERE nID=3");
  EXPECT_EQ(Tools().EnsurePrefix("where nID=3", "WHERE "), "where nID=3");
  EXPECT_EQ(Tools().EnsurePrefix("WHEREnID=3", "WHERE "), "WHERE WHEREnID=3");
  EXPECT_EQ(Tools().EnsurePrefix("", "WHERE "), "WHERE ");
  EXPECT_EQ(Tools().EnsurePrefix("abc", ""), "abc");
}

TEST(StringToolsTest, EncodeTextEscapesMarkerAndControls) {
  EXPECT_EQ(Tools().EncodeText("a~b"), "a~7Eb");
  EXPECT_EQ(Tools().EncodeText("line1\r\nline2\tx"), "line1~0D~0Aline2~09x");
  EXPECT_EQ(Tools().EncodeText(std::string("a\0b", 3)), "a~00b");
  EXPECT_EQ(Tools().EncodeText("Grüße <b>&\"'"), "Grüße <b>&\"'");  // left for the XML writer
  EXPECT_EQ(Tools().EncodeText("\xFF"), "~FF");                     // not UTF-8
  EXPECT_EQ(Tools().EncodeText(""), "");
}

TEST(StringToolsTest, DecodeTextLeavesPlainTextAlone) {
  for (const char* text : {"", "plain text", "50% ~ about", "~", "~7", "~7e", "~GG", "a~"}) {
    EXPECT_EQ(Tools().DecodeText(text), text) << text;
  }
  EXPECT_EQ(Tools().DecodeText("x~0D~0Ay"), "x\r\ny");
}

TEST(StringToolsTest, EncodeText2IsPrefixedBase64) {
  EXPECT_EQ(Tools().EncodeText2("Hello", 0), "~B64~SGVsbG8=");
  EXPECT_EQ(Tools().EncodeText2("", 0), "");
  EXPECT_EQ(Tools().DecodeText2("~B64~SGVsbG8=", 0), "Hello");
  // Not an encoded form: unchanged.
  for (const char* text : {"Hello", "~B64~not base64!", "~B64~SGVsbG8", "~B64~SGVsbG9=", "~b64~SGVsbG8="}) {
    EXPECT_EQ(Tools().DecodeText2(text, 0), text) << text;
  }
}

TEST(StringToolsTest, EncodeText2RejectsUnknownOptions) {
  EXPECT_THROW(Tools().EncodeText2("x", 1), TwError);
  EXPECT_THROW(Tools().DecodeText2("x", 7), TwError);
}

// Random texts built from pieces that stress both encodings: the markers and prefixes themselves,
// escapes that look finished, controls, non-ASCII and bytes that are not UTF-8.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"~",
                                                  "~7E",
                                                  "~0D",
                                                  "~~",
                                                  "~B64~",
                                                  "=",
                                                  "SGVsbG8=",
                                                  "\r",
                                                  "\n",
                                                  "\t",
                                                  std::string(1, '\0'),
                                                  "\x1F",
                                                  "\x7F",
                                                  "a",
                                                  "Z",
                                                  " ",
                                                  "'",
                                                  "\"",
                                                  "<",
                                                  "&",
                                                  "é",
                                                  "ß",
                                                  "€",
                                                  "日本",
                                                  "😀",
                                                  "\xC3",
                                                  "\xFF",
                                                  "\xED\xA0\x80",
                                                  "\xF4\x90\x80\x80"};
  std::uniform_int_distribution<size_t> count(0, 12);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::string s;
  const size_t n = count(rng);
  for (size_t i = 0; i < n; ++i) {
    if (i % 5 == 4) {
      s.push_back(static_cast<char>(anyByte(rng)));
    } else {
      s += pieces[pick(rng)];
    }
  }
  return s;
}

TEST(StringToolsTest, DecodeRestoresEncodedTextForManyTexts) {
  std::mt19937 rng(20240305);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = RandomText(rng);
    const std::string encoded1 = Tools().EncodeText(text);
    ASSERT_EQ(Tools().DecodeText(encoded1), text) << "type 1, case " << i;
    // Encoded type 1 text holds no control characters.
    for (char c : encoded1) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << i;
    ASSERT_EQ(Tools().DecodeText2(Tools().EncodeText2(text, 0), 0), text) << "type 6, case " << i;
  }
}

TEST(StringToolsTest, EncodingAlreadyEncodedTextStillRoundTrips) {
  const std::string text = "a~0Db\r\n";
  const std::string once = Tools().EncodeText(text);
  const std::string twice = Tools().EncodeText(once);
  EXPECT_NE(once, twice);
  EXPECT_EQ(Tools().DecodeText(Tools().DecodeText(twice)), text);
  const std::string once6 = Tools().EncodeText2(text, 0);
  EXPECT_EQ(Tools().DecodeText2(Tools().DecodeText2(Tools().EncodeText2(once6, 0), 0), 0), text);
}

}  // namespace
}  // namespace tw
