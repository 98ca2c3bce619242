// Text helpers: comparisons, UTF-16 lengths and slices, trimming, replacing, splitting, case mapping.
#include "core/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/raised_error.h"
#include "core/error.h"

namespace tw {
namespace {

using tw::test::ErrorNumberOf;

int Sign(int v) {
  return (v > 0) - (v < 0);
}

TEST(CompareTextNoCase, AsciiAndUnicode) {
  EXPECT_EQ(CompareTextNoCase("abc", "ABC"), 0);
  EXPECT_LT(CompareTextNoCase("abc", "ABD"), 0);
  EXPECT_GT(CompareTextNoCase("b", "A"), 0);
  EXPECT_LT(CompareTextNoCase("ab", "ABC"), 0);
  EXPECT_LT(CompareTextNoCase("_", "a"), 0);  // letters fold to lower case before ordering
  EXPECT_EQ(CompareTextNoCase("", ""), 0);
  EXPECT_EQ(CompareTextNoCase("ÄBC", "äbc"), 0);
  EXPECT_NE(CompareTextNoCase("é", "e"), 0);
  EXPECT_EQ(CompareTextNoCase("Straße", "STRASSE"), 0);
  EXPECT_EQ(CompareTextNoCase("\u212A", "k"), 0);  // Kelvin sign
  EXPECT_TRUE(EqualsNoCase("Ωmega", "ωMEGA"));
  // Invalid bytes stay distinct from each other and from valid text.
  EXPECT_NE(CompareTextNoCase("a\xff", "a\xfe"), 0);
  EXPECT_NE(CompareTextNoCase("a\xff", "a"), 0);
  EXPECT_EQ(CompareTextNoCase("A\xff", "a\xff"), 0);
}

// The comparison agrees with comparing the case-folded forms, whichever path (ASCII or ICU) runs.
TEST(CompareTextNoCase, AgreesWithFoldedBinaryComparison) {
  const std::vector<std::string> alphabet = {"a",      "A",  "b",          "Z",      "_",      "0", " ",
                                             "ß",      "SS", "s",          "Ä",      "ä",      "é", "E",
                                             "\u212A", "k",  "\U0001F600", "\uFF21", "\uFF41", "İ", "i"};
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 5);
  auto make = [&] {
    std::string s;
    for (int n = length(rng); n > 0; --n) s += alphabet[pick(rng)];
    return s;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string a = make();
    const std::string b = make();
    ASSERT_EQ(CompareTextNoCase(a, b), Sign(CompareBinary(FoldCase(a), FoldCase(b)))) << a << " | " << b;
    ASSERT_EQ(CompareTextNoCase(a, b), -CompareTextNoCase(b, a)) << a << " | " << b;
  }
}

TEST(CompareBinary, Utf16CodeUnitOrder) {
  EXPECT_EQ(CompareBinary("abc", "abc"), 0);
  EXPECT_LT(CompareBinary("ABC", "abc"), 0);
  EXPECT_LT(CompareBinary("ab", "abc"), 0);
  EXPECT_GT(CompareBinary("b", "abc"), 0);
  EXPECT_LT(CompareBinary("\uD7FF", "\U00010000"), 0);
  EXPECT_GT(CompareBinary("\uE000", "\U0010FFFF"), 0);  // after every surrogate pair
  EXPECT_GT(CompareBinary("x\uFFFD", "x\U0001F600"), 0);
  EXPECT_LT(CompareBinary("\U0001F600", "\U0001F601"), 0);
  EXPECT_LT(CompareBinary("\u00E9", "\uE000"), 0);
  // A difference deep inside a multi-byte character is found from the character's start.
  EXPECT_GT(CompareBinary("aaaa\uFF21", "aaaa\U0001F600"), 0);
  EXPECT_NE(CompareBinary("a\xff", "a\xfe"), 0);
}

TEST(Len, CountsUtf16Units) {
  EXPECT_EQ(Len(""), 0);
  EXPECT_EQ(Len("abc"), 3);
  EXPECT_EQ(Len("é"), 1);
  EXPECT_EQ(Len("€"), 1);
  EXPECT_EQ(Len("\U0001F600"), 2);
  EXPECT_EQ(Len("a\xff\xfe"), 3);  // invalid bytes count one each
  EXPECT_EQ(Len("\xE2\x82"), 2);   // truncated sequence
  EXPECT_EQ(Len("\xC0\x80"), 2);   // overlong form is two invalid bytes
}

TEST(LeftMid, SliceByUnitsWithoutSplittingCharacters) {
  const std::string s = "a\U0001F600b\u00E9";  // units: a, pair(2), b, é
  EXPECT_EQ(Left(s, 0), "");
  EXPECT_EQ(Left(s, 1), "a");
  EXPECT_EQ(Left(s, 2), "a");  // the pair is not split
  EXPECT_EQ(Left(s, 3), "a\U0001F600");
  EXPECT_EQ(Left(s, 100), s);
  EXPECT_EQ(Mid(s, 0), s);
  EXPECT_EQ(Mid(s, 1, 2), "\U0001F600");
  EXPECT_EQ(Mid(s, 2), "b\u00E9");  // starting inside the pair begins after it
  EXPECT_EQ(Mid(s, 3, 1), "b");
  EXPECT_EQ(Mid(s, 4), "\u00E9");
  EXPECT_EQ(Mid(s, 5), "");
  EXPECT_EQ(Mid(s, 50, 3), "");
  EXPECT_EQ(Mid("abcdef", 2, 0), "");
  EXPECT_EQ(ErrorNumberOf([] { (void)Left("abc", -1); }), errnum::InvalidProcedureCall);
  EXPECT_EQ(ErrorNumberOf([] { (void)Mid("abc", -1); }), errnum::InvalidProcedureCall);
  EXPECT_EQ(ErrorNumberOf([] { (void)Mid("abc", 0, -2); }), errnum::InvalidProcedureCall);
}

TEST(Trim, OnlySpaces) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(LTrim("  a b  "), "a b  ");
  EXPECT_EQ(RTrim("  a b  "), "  a b");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");
  EXPECT_EQ(Trim("\u00A0a\u00A0"), "\u00A0a\u00A0");
  EXPECT_EQ(Trim("    "), "");
  EXPECT_EQ(LTrim(" "), "");
  EXPECT_EQ(RTrim(""), "");
}

TEST(ReplaceAll, BinaryReplacement) {
  EXPECT_EQ(ReplaceAll("O'Brien's", "'", "''"), "O''Brien''s");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");  // left to right, no overlap
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "B", "x"), "abc");
  EXPECT_EQ(ReplaceAll("abab", "ab", ""), "");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");
  EXPECT_EQ(ReplaceAll("aa", "a", "aa"), "aaaa");  // replacement text is not searched again
}

TEST(ReplaceAllNoCase, CaseInsensitiveAndUnicodeAware) {
  EXPECT_EQ(ReplaceAllNoCase("Hello HELLO hello", "hello", "X"), "X X X");
  EXPECT_EQ(ReplaceAllNoCase("tblUser", "TBL", "[t]"), "[t]User");
  EXPECT_EQ(ReplaceAllNoCase("ÄBC äbc abc", "äbc", "X"), "X X abc");
  EXPECT_EQ(ReplaceAllNoCase("Straße STRASSE", "strasse", "X"), "X X");
  EXPECT_EQ(ReplaceAllNoCase("é e É", "É", "X"), "X e X");
  EXPECT_EQ(ReplaceAllNoCase("abc", "", "X"), "abc");
  EXPECT_EQ(ReplaceAllNoCase("\U0001F600a\U0001F600A", "A", "b"), "\U0001F600b\U0001F600b");
  // A folded character that only partly matches is not replaced: "ß" folds to "ss", pattern is "s".
  EXPECT_EQ(ReplaceAllNoCase("ßs", "s", "x"), "ßx");
}

TEST(SplitText, DelimitersAndEmptyInput) {
  auto texts = [](const List& l) {
    std::vector<std::string> out;
    for (const Variant& v : l) out.push_back(v.Str());
    return out;
  };
  EXPECT_TRUE(SplitText("", ",").empty());
  EXPECT_EQ(texts(SplitText("", ",", false)), (std::vector<std::string>{""}));
  EXPECT_EQ(texts(SplitText("a,b,,c", ",")), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(texts(SplitText(",a,", ",")), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(texts(SplitText("a::b", "::")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(SplitText("abc", "")), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(texts(SplitText("abc", ";")), (std::vector<std::string>{"abc"}));
}

TEST(CaseMapping, UnicodeAware) {
  EXPECT_EQ(ToUpper("abc xyz"), "ABC XYZ");
  EXPECT_EQ(ToLower("ABC XYZ"), "abc xyz");
  EXPECT_EQ(ToUpper("straße"), "STRASSE");
  EXPECT_EQ(ToLower("ÄBC"), "äbc");
  EXPECT_EQ(ToUpper("é\U0001F600"), "É\U0001F600");
  EXPECT_EQ(ToLower("\u0130"), "i\u0307");  // root locale rules, not the Turkish ones
  EXPECT_EQ(ToUpper("a\xff"), "A\xff");     // invalid bytes pass through unchanged
  EXPECT_EQ(FoldCase("Straße"), "strasse");
  EXPECT_EQ(FoldCase("ABC"), "abc");
  EXPECT_EQ(FoldCase("\u212A"), "k");
}

struct Utf8Case {
  const char* bytes;
  bool valid;
};

class IsValidUtf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(IsValidUtf8Table, Strict) {
  EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, IsValidUtf8Table,
    ::testing::Values(Utf8Case{"", true}, Utf8Case{"plain", true}, Utf8Case{"\xC3\xA9", true},
                      Utf8Case{"\xEF\xBF\xBF", true}, Utf8Case{"\xF0\x9F\x98\x80", true},
                      Utf8Case{"\xF4\x8F\xBF\xBF", true}, Utf8Case{"\xED\x9F\xBF", true},
                      Utf8Case{"\xC0\x80", false},          // overlong NUL
                      Utf8Case{"\xC1\xBF", false},          // overlong
                      Utf8Case{"\xE0\x9F\xBF", false},      // overlong three-byte
                      Utf8Case{"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
                      Utf8Case{"\xED\xA0\x80", false},      // surrogate
                      Utf8Case{"\xF4\x90\x80\x80", false},  // above U+10FFFF
                      Utf8Case{"\xF5\x80\x80\x80", false}, Utf8Case{"\xE2\x82", false},  // truncated
                      Utf8Case{"\x80", false}, Utf8Case{"a\xff", false}, Utf8Case{"\xC3\xA9\xA9", false}));

}  // namespace
}  // namespace tw
