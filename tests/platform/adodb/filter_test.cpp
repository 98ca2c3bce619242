// Filter criteria: what rows each criteria text admits, the errors of bad criteria, and how a
// filter's view behaves under edits.
#include <gtest/gtest.h>

#include "common/fake_backends.h"
#include "platform/adodb/test_util.h"

namespace tw::ado {
namespace {

using test::BareCol;
using test::Column;
using test::ErrorOf;
using test::MemoryRecordset;

// The rows sit at the edges of the criteria: 2 and 4 hold the same note in different case, 1 has a
// Null tNote and 3 an empty one, and row 2's date is one second before 2004. Currency counts
// ten-thousandths, so 26352300 is 2635.23.
RecordsetPtr Sample() {
  return MemoryRecordset(
      {BareCol("nID", adInteger, 4), BareCol("tName", adVarWChar, 50), BareCol("fAmount", adCurrency, 8),
       BareCol("dWhen", adDate, 16), BareCol("bFlag", adBoolean, 2), BareCol("tNote", adVarWChar, 50),
       BareCol("Full Name", adVarWChar, 50), BareCol("gKey", adGUID, 16), BareCol("rRatio", adDouble, 8)},
      {{Variant(1), Variant("Alpha"), Variant(Currency{26352300}), Variant(Date::FromParts(2004, 5, 1)),
        Variant(true), Variant::Null(), Variant("Ann Lee"), Variant("{8AC68D3D-8A09-4403-8860-D0E494BBE894}"),
        Variant(0.5)},
       {Variant(2), Variant("Beta"), Variant(Currency{10000}),
        Variant(Date::FromParts(2003, 12, 31, 23, 59, 59)), Variant(false), Variant("note"),
        Variant("O'Brien"), Variant::Null(), Variant(1.25)},
       {Variant(3), Variant("école"), Variant(Currency{0}), Variant(Date::FromParts(2004, 1, 2)),
        Variant(true), Variant(""), Variant("x"), Variant::Null(), Variant(-3.0)},
       {Variant(4), Variant("alphabet"), Variant::Null(), Variant::Null(), Variant(false), Variant("Note"),
        Variant::Null(), Variant::Null(), Variant::Null()}},
      "test");
}

struct FilterCase {
  const char* criteria;
  std::vector<std::string> ids;
};

// Instantiation puts a prefix before this suite's name, so the plain TEST cases further down can
// reuse FilterMatches without mixing two fixtures in one suite, which gtest refuses.
class FilterMatches : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterMatches, AdmitsExactlyTheMatchingRows) {
  auto rs = Sample();
  rs->SetFilter(Variant(GetParam().criteria));
  EXPECT_EQ(Column(*rs, "nID"), GetParam().ids) << GetParam().criteria;
}

// Some results traced: LIKE '*a*e*' admits alphabet but not Beta, which has no e after its a. The
// criteria tNote <> 'note' leaves row 3 alone, since 2 and 4 equal it apart from case and 1 is
// Null. A comparison with the word Null by = or <> acts as IS NULL or IS NOT NULL. In the first ID
// list, 9 matches no row and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Criteria, FilterMatches,
    ::testing::Values(
        FilterCase{"nID = 2", {"2"}}, FilterCase{"[nID]<>2", {"1", "3", "4"}},
        FilterCase{"nID >= 2 AND nID < 4", {"2", "3"}}, FilterCase{"nID=1 OR nID=3", {"1", "3"}},
        FilterCase{"nID = 1 OR nID = 2 AND bFlag = True", {"1"}},  // AND binds tighter than OR
        FilterCase{"(nID = 1 OR nID = 2) AND bFlag = False", {"2"}},
        FilterCase{"nID = '3'", {"3"}},        // text literal converted to the field's type
        FilterCase{"tName = 'ALPHA'", {"1"}},  // text without regard to case
        FilterCase{"tName = 'ÉCOLE'", {"3"}},  // beyond ASCII too
        // Trailing spaces are not significant, as in the database server's comparison.
        FilterCase{"tName = 'alpha   '", {"1"}}, FilterCase{"[Full Name] = 'x '", {"3"}},
        FilterCase{"[Full Name] <> 'x  '", {"1", "2"}}, FilterCase{"tNote = ''", {"3"}},
        FilterCase{"tName > 'b'", {"2", "3"}}, FilterCase{"tName LIKE 'alpha*'", {"1", "4"}},
        FilterCase{"tName LIKE '%BET'", {"4"}}, FilterCase{"tName LIKE 'B_ta'", {"2"}},
        FilterCase{"tName LIKE 'ÉC*'", {"3"}}, FilterCase{"tName LIKE '*a*e*'", {"4"}},
        FilterCase{"[Full Name] = 'O''Brien'", {"2"}}, FilterCase{"[Full Name] LIKE 'ann*'", {"1"}},
        FilterCase{"fAmount = 2635.23", {"1"}}, FilterCase{"fAmount > $1", {"1"}},
        FilterCase{"dWhen >= #2004-01-01#", {"1", "3"}}, FilterCase{"dWhen = '2004-05-01'", {"1"}},
        FilterCase{"dWhen < #1/1/2004#", {"2"}}, FilterCase{"bFlag = True", {"1", "3"}},
        FilterCase{"bFlag <> True", {"2", "4"}}, FilterCase{"tNote IS NULL", {"1"}},
        FilterCase{"tNote = Null", {"1"}}, FilterCase{"tNote IS NOT NULL", {"2", "3", "4"}},
        FilterCase{"tNote <> Null", {"2", "3", "4"}},
        FilterCase{"tNote = ''", {"3"}},       // the empty text is not Null
        FilterCase{"tNote <> 'note'", {"3"}},  // Null rows satisfy no comparison
        FilterCase{"gKey = '{8ac68d3d-8a09-4403-8860-d0e494bbe894}'", {"1"}},
        FilterCase{"rRatio > 1E-1 AND rRatio < 1.3", {"1", "2"}}, FilterCase{"rRatio < -2.5", {"3"}},
        FilterCase{"  nid=4  ", {"4"}},
        FilterCase{"nID = 1 OR nID = 3 OR nID = 9 OR nID = 4", {"1", "3", "4"}},     // as one ID list
        FilterCase{"rRatio = 7 OR rRatio = 8 OR rRatio = 9 OR rRatio = -3", {"3"}},  // list, double values
        FilterCase{"nID = 1 OR nID = 2 OR tName = 'école' OR nID = 4",
                   {"1", "2", "3", "4"}}));  // mixed: no list

// Spaces at the end are ignored on the stored side as well, so rows 1 and 2 match; spaces at the
// front count, which keeps row 4 out.
TEST(FilterMatches, TrailingSpacesOfStoredTextAreNotSignificant) {
  auto rs = MemoryRecordset({BareCol("nID", adInteger, 4), BareCol("tName", adVarWChar, 50)},
                            {{Variant(1), Variant("developers ")},
                             {Variant(2), Variant("Developers")},
                             {Variant(3), Variant("developers x")},
                             {Variant(4), Variant("  developers")}},
                            "test");
  rs->SetFilter(Variant("tName = 'DEVELOPERS'"));
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"1", "2"}));
}

// The 20000 terms exclude the even numbers from 0 to 39998, which leaves the odd ones of 0 to 9.
// Evaluation that went one call deeper per term could exhaust the stack on such a chain.
TEST(FilterMatches, LongAndChainsAreEvaluatedWithoutDeepRecursion) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({Variant(i)});
  auto rs = MemoryRecordset({BareCol("nParentID", adInteger, 4)}, rows, "test");
  std::string criteria;
  for (int i = 0; i < 20000; ++i)
    criteria += (i ? " AND " : "") + std::string("[nParentID] <> ") + std::to_string(i * 2);
  rs->SetFilter(Variant(criteria));
  EXPECT_EQ(Column(*rs, "nParentID"), (std::vector<std::string>{"1", "3", "5", "7", "9"}));
}

// The terms name the multiples of 7 from 0 to 139993; of the rows 0 to 99 that admits 98 / 7 + 1 =
// 15.
TEST(FilterMatches, LongOrChainsDoNotNestTheEvaluation) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 100; ++i) rows.push_back({Variant(i)});
  auto rs = MemoryRecordset({BareCol("nObjID", adInteger, 4)}, rows, "test");
  std::string criteria;
  for (int i = 0; i < 20000; ++i)
    criteria += (i ? " OR " : "") + std::string("[nObjID]=") + std::to_string(i * 7);
  rs->SetFilter(Variant(criteria));
  EXPECT_EQ(rs->RecordCount(), 15);  // 0, 7, ..., 98
}

class FilterErrors : public ::testing::TestWithParam<const char*> {};

TEST_P(FilterErrors, RaiseError3001NamingTheCriteria) {
  auto rs = Sample();
  const auto e = ErrorOf([&] { rs->SetFilter(Variant(GetParam())); });
  EXPECT_EQ(e.number, adErrInvalidArgument);
  EXPECT_NE(e.description.find("Arguments are of the wrong type"), std::string::npos);
  EXPECT_NE(e.description.find(GetParam()), std::string::npos) << e.description;
  EXPECT_EQ(rs->RecordCount(), 4) << "a refused filter leaves the view alone";
}

// Several of these differ from an accepted criteria in one point: the text '3' converts for nID
// but 'abc' does not; Null takes = and <> but not <; a boolean takes = and <> but not >; LIKE is
// refused on a currency field, and IS is refused with a number.
INSTANTIATE_TEST_SUITE_P(Bad, FilterErrors,
                         ::testing::Values("nID =", "nosuch = 1", "nID = 'abc'", "tName LIKE", "(nID = 1",
                                           "nID = 1 AND", "nID ~ 3", "bFlag > True", "tName = 'open",
                                           "dWhen = #notadate#", "nID = 1 nID = 2", "fAmount LIKE '1*'",
                                           "nID < Null", "[nID = 1", "nID IS 3"));

TEST(FilterErrors, NestingIsLimited) {
  auto rs = Sample();
  // 200 levels of parentheses are refused and 20 pass, so the limit lies somewhere between and its
  // exact value is not fixed here. It concerns nesting, not length: the chains of 20000 terms
  // above are accepted.
  const std::string deep = std::string(200, '(') + "nID = 1" + std::string(200, ')');
  EXPECT_EQ(ErrorOf([&] { rs->SetFilter(Variant(deep)); }).number, adErrInvalidArgument);
  const std::string fine = std::string(20, '(') + "nID = 1" + std::string(20, ')');
  rs->SetFilter(Variant(fine));
  EXPECT_EQ(rs->RecordCount(), 1);
}

TEST(FilterView, FixedAtAssignmentAndJoinedByNewRows) {
  auto rs = Sample();
  // Leaves the position on row 4, so that position 1 after SetFilter shows a real move. The
  // current row is then nID 2, the one edited below.
  rs->MoveLast();
  rs->SetFilter(Variant("bFlag = False"));
  EXPECT_EQ(rs->AbsolutePosition(), 1) << "setting a filter moves to its first row";
  EXPECT_EQ(rs->Filter().ToStr(), "bFlag = False");
  (*rs)["bFlag"] = Variant(true);  // no longer matches, but stays in the view
  rs->Update();
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"2", "4"}));
  // Row 5 has bFlag True and does not meet the criteria, yet it joins the view: the criteria are
  // evaluated when the filter is set, not when a row is added.
  rs->AddNew(List{Variant("nID"), Variant("bFlag")}, List{Variant(5), Variant(true)});
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"2", "4", "5"}));
  // Re-applying evaluates the current values.
  rs->SetFilter(Variant("bFlag = False"));
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"4"}));
}

TEST(FilterView, EmptyTextZeroAndEmptyClear) {
  for (const Variant& clear : {Variant(""), Variant(0), Variant(), Variant("   ")}) {
    auto rs = Sample();
    rs->SetFilter(Variant("nID = 1"));
    ASSERT_EQ(rs->RecordCount(), 1);
    rs->SetFilter(clear);
    EXPECT_EQ(rs->RecordCount(), 4);
    // After a clear, Filter() reports adFilterNone whatever form the clearing value had, rather
    // than giving back the text or Empty that was assigned.
    EXPECT_EQ(rs->Filter().ToLong(), adFilterNone);
  }
  auto rs = Sample();
  EXPECT_EQ(ErrorOf([&] { rs->SetFilter(Variant(3)); }).number, adErrInvalidArgument);
}

TEST(FilterView, SettingAFilterSavesThePendingEdit) {
  // The settings merge relies on this: a change is saved at the latest when the next filter is set.
  auto rs = Sample();
  rs->SetFilter(Variant("nID = 2"));
  (*rs)["tNote"] = Variant("merged");
  // There is no Update() before this line, so the pending tNote has to be saved by the change of
  // filter itself. Going to another row first makes the last check read the stored value of row 2,
  // not an edit still open on it.
  rs->SetFilter(Variant("nID = 3"));
  rs->SetFilter(Variant("nID = 2"));
  EXPECT_EQ((*rs)["tNote"].Value().ToStr(), "merged");
}

TEST(FilterView, WritingTheFilteredFieldKeepsEveryRowOfTheWalk) {
  // As the importer does: filter on the ID, then write a new ID into each row of the view.
  auto rs = MemoryRecordset({BareCol("nID", adInteger, 4), BareCol("nRow", adInteger, 4)},
                            {{Variant(57), Variant(1)}, {Variant(57), Variant(2)}, {Variant(8), Variant(1)}},
                            "test");
  rs->SetFilter(Variant(" [nID]=57"));
  int written = 0;
  // Writing 10057 makes the row fail [nID]=57. If it left the view at that moment, the view would
  // close up and MoveNext could step over the second row, giving one write instead of 2.
  while (!rs->Eof()) {
    rs->Update(List{Variant("nID")}, List{Variant(10057)});
    rs->MoveNext();
    ++written;
  }
  EXPECT_EQ(written, 2);
  rs->SetFilter(Variant(""));
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"10057", "10057", "8"}));
}

}  // namespace
}  // namespace tw::ado
