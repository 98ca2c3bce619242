/*
 * Pins the text helpers at their edges: empty and Null values, letter case, text that already has
 * what is to be added, and how often something is stripped. Most tests call the free functions
 * directly and compare results. The last one runs on the support fixture instead, because it has
 * to look into the captured event log.
 */
#include "support/string_manipulation.h"

#include "core/error.h"
#include "support_fixture.h"

namespace tw {
namespace {

using namespace basCTwStringManipulation;
using StringManipulationLogTest = test::SupportTest;

TEST(StringManipulationTest, VarToString) {
  EXPECT_EQ(TwStrMan_VarToString(Variant()), "");
  EXPECT_EQ(TwStrMan_VarToString(Variant::Null()), "");
  EXPECT_EQ(TwStrMan_VarToString(Variant(12)), "12");
  EXPECT_EQ(TwStrMan_VarToString(Variant(2.5)), "2.5");
  EXPECT_EQ(TwStrMan_VarToString(Variant("x")), "x");
  // Empty and Null both become an empty text, but a list has no text form and raises.
  EXPECT_THROW(TwStrMan_VarToString(Variant(List{})), TwError);
}

TEST(StringManipulationTest, GetNullTerminatedString) {
  EXPECT_EQ(TwStrMan_GetNullTerminatedString("no nul"), "no nul");
  // The length is given explicitly; built from the literal alone, the string would already end at
  // the NUL and the test would prove nothing.
  EXPECT_EQ(TwStrMan_GetNullTerminatedString(std::string("A\0B", 3)), "A");
  EXPECT_EQ(TwStrMan_GetNullTerminatedString(std::string("\0B", 2)), "");
  EXPECT_EQ(TwStrMan_GetNullTerminatedString(""), "");
}

TEST(StringManipulationTest, StartsAndEndsWithIgnoreCase) {
  struct Case {
    const char* text;
    const char* part;
    bool starts;
    bool ends;
  };
  // An empty part matches every text, and a part longer than the text never does. Case is ignored
  // for umlauts too, but a sharp s is not taken for "ss", so "SSE" does not end "straße".
  const Case cases[] = {
      {"WHERE x=1", "where ", true, false},
      {"a AND", "and", false, true},
      {"abc", "", true, true},
      {"", "", true, true},
      {"ab", "abc", false, false},
      {"", "a", false, false},
      {"Ärger", "ä", true, false},
      {"straße", "SSE", false, false},
      {"abc", "ABC", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TwStrMan_StartsWith(c.text, c.part), c.starts) << c.text << " / " << c.part;
    EXPECT_EQ(TwStrMan_EndsWith(c.text, c.part), c.ends) << c.text << " / " << c.part;
  }
}

TEST(StringManipulationTest, EnsurePrefixAndSuffix) {
  EXPECT_EQ(TwStrMan_EnsurePrefix("x=1", "WHERE "), "WHERE x=1");
  // A prefix found in another case counts as present and is left as written, not changed to
  // capitals.
  EXPECT_EQ(TwStrMan_EnsurePrefix("where x=1", "WHERE "), "where x=1");
  EXPECT_EQ(TwStrMan_EnsureSuffix("folder", "\\"), "folder\\");
  EXPECT_EQ(TwStrMan_EnsureSuffix("folder\\", "\\"), "folder\\");
}

// The name is trimmed, then each bracket is added only on the side that lacks it, so a
// half-bracketed name is completed and not doubled.
TEST(StringManipulationTest, BracketName) {
  EXPECT_EQ(TwStrMan_BracketName(" tblUser "), "[tblUser]");
  EXPECT_EQ(TwStrMan_BracketName("[tblUser]"), "[tblUser]");
  EXPECT_EQ(TwStrMan_BracketName("tblUser]"), "[tblUser]");
  EXPECT_EQ(TwStrMan_BracketName("[tblUser"), "[tblUser]");
  EXPECT_EQ(TwStrMan_BracketName(""), "[]");
}

// The flag goes in by reference. True keeps a delimiter already there and adds only the missing
// one: "'abc" becomes "'abc'". False adds both regardless: "'abc" becomes "''abc'".
TEST(StringManipulationTest, SurroundString) {
  bool flag = true;
  EXPECT_EQ(TwStrMan_SurroundString("", "'", flag), "''");
  // Empty text turns the flag off, since one quote must not serve as both the opening and the
  // closing one.
  EXPECT_FALSE(flag);  // the caller's flag was changed

  // Set again because the call above cleared it.
  flag = true;
  EXPECT_EQ(TwStrMan_SurroundString("'abc", "'", flag), "'abc'");
  EXPECT_TRUE(flag);
  EXPECT_EQ(TwStrMan_SurroundString("'abc'", "'", flag), "'abc'");
  flag = false;
  EXPECT_EQ(TwStrMan_SurroundString("'abc", "'", flag), "''abc'");
  EXPECT_EQ(TwStrMan_SurroundString("", "'", flag), "''");
}

TEST(StringManipulationTest, EscapeQuotes) {
  EXPECT_EQ(TwStrMan_EscapeQuotes(Variant("O'Brien")), "O''Brien");
  // Each quote is doubled by itself, so two become four.
  EXPECT_EQ(TwStrMan_EscapeQuotes(Variant("''")), "''''");
  EXPECT_EQ(TwStrMan_EscapeQuotes(Variant(5)), "5");
  // An empty Variant gives an empty text, whereas Null raises error 94 below; VarToString accepts
  // both.
  EXPECT_EQ(TwStrMan_EscapeQuotes(Variant()), "");
  try {
    TwStrMan_EscapeQuotes(Variant::Null());
    // Reached only when nothing was thrown.
    ADD_FAILURE() << "Null must raise";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, 94);
  }
}

TEST(StringManipulationTest, StripLeadingAndTrailing) {
  struct Case {
    const char* text;
    const char* part;
    const char* leading;
    const char* trailing;
  };
  // The text is trimmed first, then one match is taken off, and the rest stays as it is. "a AND "
  // is trimmed to "a AND" and loses "AND", which leaves "a " with its space. Callers that join the
  // result must expect that space.
  const Case cases[] = {
      {"where x=1", "WHERE", " x=1", "where x=1"},
      {"WHERE  x=1", "WHERE", "  x=1", "WHERE  x=1"},  // not trimmed again after stripping
      {"a AND ", "AND", "a AND", "a "},
      {"  a  ", "zz", "a", "a"},        // trimmed even when nothing is stripped
      {"ANDAND", "AND", "AND", "AND"},  // once only
      {"   ", "AND", "", ""},
      {"[nTempViewID]=12 OR ", "OR", "[nTempViewID]=12 OR", "[nTempViewID]=12 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TwStrMan_StripLeading(c.text, c.part), c.leading) << c.text;
    EXPECT_EQ(TwStrMan_StripTrailing(c.text, c.part), c.trailing) << c.text;
  }
}

// The results do not matter here: the calls run through ordinary input and the captured log must
// stay empty.
TEST_F(StringManipulationLogTest, HelpersLogNothingWhenTheyWork) {
  bool flag = true;
  TwStrMan_SurroundString("x", "'", flag);
  TwStrMan_StripLeading("where x", "where");
  TwStrMan_StripTrailing("x and", "and");
  TwStrMan_GetNullTerminatedString("x");
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace tw
