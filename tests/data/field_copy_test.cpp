// Field-level rules of the record copying routines, over recordsets held in memory so that column
// types, sizes and attributes are exactly what each case needs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "data/data_test_util.h"
#include "data/record_copy.h"
#include "data/secret_columns.h"

namespace tw {
namespace {

using test::Col;
using test::Failure;
using test::Info32;
using test::MemoryRecordset;
using test::Seen;
using test::SeenReports;
using test::Warning32;

// ----- FieldExistsInRS ------------------------------------------------------------------------------

TEST(FieldExistsInRS, FindsFieldsByNameWithoutRegardToCaseAndNeverReports) {
  // Listens from the start, because a missing field is an ordinary answer here: the final check
  // wants no report from any of the lookups, null and closed recordsets included.
  test::ScopedMemorySink sink;
  auto rs = MemoryRecordset({Col("nID", ado::adInteger, 4), Col("tName", ado::adVarWChar, 50)}, {{1, "a"}});
  EXPECT_TRUE(FieldExistsInRS(rs, "tName"));
  EXPECT_TRUE(FieldExistsInRS(rs, "TNAME"));
  EXPECT_FALSE(FieldExistsInRS(rs, "tMissing"));
  EXPECT_FALSE(FieldExistsInRS(nullptr, "tName"));
  rs->Close();
  EXPECT_FALSE(FieldExistsInRS(rs, "tName"));  // a closed recordset has no fields
  EXPECT_TRUE(sink->Reports().empty());
}

// ----- CTwRSRecUtils ------------------------------------------------------------------------------

// One field in one row, the value written through SetFieldValue.
struct SetCase {
  // Also becomes part of the gtest name, so it must be unique in the suite and consist of letters
  // and digits.
  const char* name;
  ado::DataTypeEnum type;
  Long size;
  // What the row holds before the write. Together with value it decides whether anything is
  // stored.
  Variant current;
  Variant value;
  bool expectEdit;  // a write happened (the row is being edited)
  // Compared by type as well as by content, which keeps an empty text apart from Null.
  Variant expected;
};

// GoogleTest finds this overload by argument lookup and prints the short name instead of the raw
// bytes of the struct when a case fails.
void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.name;
}

class SetFieldValueCases : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetFieldValueCases, WritesOnlyWhatChangesTheValue) {
  const SetCase& c = GetParam();
  test::ScopedMemorySink sink;
  auto rs = MemoryRecordset({Col("fld", c.type, c.size)}, {{c.current}});

  // The result is true for every case, written or not: it says that nothing failed, not that the
  // value changed. Only the edit mode below tells the two apart.
  EXPECT_TRUE(CTwRSRecUtils::Instance().SetFieldValue(rs, "fld", c.value));

  EXPECT_EQ(rs->EditMode(), c.expectEdit ? ado::adEditInProgress : ado::adEditNone);
  const Variant now = rs->GetFields().Item("fld").Value();
  EXPECT_EQ(now.Type(), c.expected.Type());
  // For Null the comparison of types above already says everything, so Equals is asked only about
  // real values.
  if (!c.expected.IsNull()) {
    EXPECT_TRUE(Equals(now, c.expected)) << ToText(now);
  }
  EXPECT_TRUE(sink->Reports().empty());
}

// The cases work in pairs around one rule. "OPEN" over "Open" is ignored in a varchar but stored
// in a fixed-length field. The text "5" equals the integer 5, so nothing is written. Null over
// Null still counts as a write in a varchar, because the stored result is the empty text. Blanks
// alone become empty, while " a " keeps its blanks.
INSTANTIATE_TEST_SUITE_P(
    Rules, SetFieldValueCases,
    ::testing::Values(
        // Varchar fields: a change of letter case alone is not stored.
        SetCase{"VarcharCaseOnly", ado::adVarChar, 50, "Open", "OPEN", false, "Open"},
        SetCase{"WideVarcharCaseOnly", ado::adVarWChar, 50, "Open", "oPEN", false, "Open"},
        SetCase{"VarcharNewText", ado::adVarWChar, 50, "Open", "Closed", true, "Closed"},
        // Null into a varchar holding Null becomes the empty text, never Null.
        SetCase{"VarcharNullIntoNull", ado::adVarWChar, 50, Variant::Null(), Variant::Null(), true, ""},
        SetCase{"VarcharBlankIsEmptyText", ado::adVarWChar, 50, "x", "   ", true, ""},
        SetCase{"VarcharKeepsSpacesOfRealText", ado::adVarWChar, 50, "x", " a ", true, " a "},
        SetCase{"VarcharNumberAsText", ado::adVarWChar, 50, Variant::Null(), 42, true, "42"},
        // Fixed-length text is not a varchar: it is compared exactly.
        SetCase{"WideCharComparesExactly", ado::adWChar, 10, "Open", "OPEN", true, "OPEN"},
        // Other types: written when Null/Empty now or different.
        SetCase{"IntegerSame", ado::adInteger, 4, 5, 5, false, 5},
        SetCase{"IntegerSameAsNumericText", ado::adInteger, 4, 5, "5", false, 5},
        SetCase{"IntegerDifferent", ado::adInteger, 4, 5, 6, true, 6},
        SetCase{"IntegerFromNull", ado::adInteger, 4, Variant::Null(), 7, true, 7},
        SetCase{"IntegerNullReplacesValue", ado::adInteger, 4, 5, Variant::Null(), true, Variant::Null()},
        SetCase{"BinarySameBytes", ado::adVarBinary, 8, Bytes{1, 2}, Bytes{1, 2}, false, Bytes{1, 2}},
        SetCase{"BinaryOtherBytes", ado::adVarBinary, 8, Bytes{1, 2}, Bytes{1, 3}, true, Bytes{1, 3}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(SetFieldValue, FieldTheRecordsetLacksGivesFalseWithoutReport) {
  test::ScopedMemorySink sink;
  auto rs = MemoryRecordset({Col("nID", ado::adInteger, 4)}, {{1}});
  // A missing field or recordset gives false in silence, whereas a write that fails gives false
  // with a report. A caller that sees only the result cannot tell them apart.
  EXPECT_FALSE(CTwRSRecUtils::Instance().SetFieldValue(rs, "nOther", 2));
  EXPECT_FALSE(CTwRSRecUtils::Instance().SetFieldValue(nullptr, "nID", 2));
  EXPECT_EQ(rs->EditMode(), ado::adEditNone);
  EXPECT_TRUE(sink->Reports().empty());
}

TEST(SetFieldValue, TextLongerThanTheFieldIsReportedAndTheValueKept) {
  test::ScopedMemorySink sink;
  auto rs = MemoryRecordset({Col("tTitle", ado::adVarWChar, 50)}, {{"old title"}});
  // Ten characters more than the field takes. The text is neither cut nor stored.
  const std::string sixty(60, 'x');

  // True although the value was refused: the old value stays, and the report is the only sign of
  // it.
  EXPECT_TRUE(CTwRSRecUtils::Instance().SetFieldValue(rs, "tTitle", sixty));

  EXPECT_EQ(rs->GetFields().Item("tTitle").Value().ToStr(), "old title");
  EXPECT_EQ(rs->EditMode(), ado::adEditNone);
  // The warning has no error object, since the length is checked before the write and no error is
  // raised. It quotes both values in full, which is why secret columns need the masking tested
  // further down.
  EXPECT_EQ(SeenReports(*sink),
            (std::vector<Seen>{{"CTwRSRecUtils.SetFieldValue_String - unable to store '" + sixty +
                                    "' in field tTitle since it only allows up to 50 characters, so it will "
                                    "keep the original value 'old title'",
                                kEventWarning, 1, false}}));
}

TEST(SetFieldValue, TextOfExactlyTheDefinedSizeIsStored) {
  auto rs = MemoryRecordset({Col("tTitle", ado::adVarWChar, 5)}, {{"a"}});
  // Five characters, seven UTF-8 bytes: the size counts characters.
  EXPECT_TRUE(CTwRSRecUtils::Instance().SetFieldValue(rs, "tTitle", "\xC3\xA9t\xC3\xA9s"));
  // The letters é, t, é and s take six bytes, more than the size of 5, so a count of bytes would
  // have turned this text away.
  EXPECT_EQ(rs->GetFields().Item("tTitle").Value().ToStr(), "\xC3\xA9t\xC3\xA9s");
}

TEST(SetFieldValue, TooLongSecretIsMaskedInTheWarning) {
  test::ScopedMemorySink sink;
  auto rs = MemoryRecordset({Col("tAnonPwd", ado::adVarWChar, 5)}, {{"abc"}});
  // The name of the column alone triggers the masking. Both the refused value and the one that is
  // kept have to be hidden.
  EXPECT_TRUE(CTwRSRecUtils::Instance().SetFieldValue(rs, "tAnonPwd", "much-too-long-secret"));
  // An ASSERT, because the next check reads the first report.
  ASSERT_EQ(sink->Reports().size(), 1u);
  EXPECT_EQ(sink->Reports()[0].source,
            "CTwRSRecUtils.SetFieldValue_String - unable to store '********' in field tAnonPwd since it only "
            "allows up to 5 characters, so it will keep the original value '********'");
}

TEST(SetFieldValue, FailuresAreReportedUnderTheirOwnNames) {
  // Makes a new read-only recordset for each block, so that every real change fails on writing and
  // no state passes from one block to the next.
  auto ro = [] {
    return MemoryRecordset({Col("nID", ado::adInteger, 4), Col("tName", ado::adVarWChar, 50)}, {{1, "a"}},
                           "ro", ado::adLockReadOnly);
  };
  {
    test::ScopedMemorySink sink;
    // An integer column is written by SetFieldValue itself, so the report bears its name. The
    // varchar column in the next block goes through the text routine.
    EXPECT_FALSE(CTwRSRecUtils::Instance().SetFieldValue(ro(), "nID", 2));
    EXPECT_EQ(SeenReports(*sink), std::vector<Seen>{Failure("CTwRSRecUtils.SetFieldValue")});
  }
  {
    // The text path reports its own failure, without a class name, and SetFieldValue adds nothing.
    test::ScopedMemorySink sink;
    EXPECT_FALSE(CTwRSRecUtils::Instance().SetFieldValue(ro(), "tName", "b"));
    EXPECT_EQ(SeenReports(*sink), std::vector<Seen>{Failure(".SetFieldValue_String")});
  }
  {
    test::ScopedMemorySink sink;
    // Kept in a variable because the call gets a pointer to a field inside the recordset, which
    // has to live as long as the pointer is used.
    auto rs = ro();
    EXPECT_FALSE(CTwRSRecUtils::Instance().SetFieldValue2(&rs->GetFields().Item("nID"), 2));
    EXPECT_EQ(SeenReports(*sink), std::vector<Seen>{Failure("CTwRSRecUtils.SetFieldValue2")});
  }
  {
    // No current record.
    test::ScopedMemorySink sink;
    // The column exists but there is no row, so the field is found and the failure comes only from
    // touching its value. That is why this case is reported and a missing field is not.
    auto empty = MemoryRecordset({Col("nID", ado::adInteger, 4)}, {});
    EXPECT_FALSE(CTwRSRecUtils::Instance().SetFieldValue(empty, "nID", 2));
    EXPECT_EQ(SeenReports(*sink), std::vector<Seen>{Failure("CTwRSRecUtils.SetFieldValue")});
    // OnlyErrorNumber gives 0 unless there is exactly one report and it has an error object, so
    // this line checks that as well.
    EXPECT_EQ(test::OnlyErrorNumber(*sink), errnum::AdoNoCurrentRecord);
  }
}

TEST(SetFieldValue2, WritesTheGivenFieldAndRefusesNone) {
  test::ScopedMemorySink sink;
  auto rs = MemoryRecordset({Col("tName", ado::adVarWChar, 10)}, {{"Open"}});
  // A null field is refused like a null recordset: false and no report.
  EXPECT_FALSE(CTwRSRecUtils::Instance().SetFieldValue2(nullptr, "x"));
  // The varchar rule holds on this path too: a change of case succeeds without starting an edit.
  EXPECT_TRUE(CTwRSRecUtils::Instance().SetFieldValue2(&rs->GetFields().Item("tName"), "OPEN"));
  EXPECT_EQ(rs->EditMode(), ado::adEditNone);
  EXPECT_TRUE(CTwRSRecUtils::Instance().SetFieldValue2(&rs->GetFields().Item("tName"), "Shut"));
  EXPECT_EQ(rs->GetFields().Item("tName").Value().ToStr(), "Shut");
  EXPECT_TRUE(sink->Reports().empty());
}

// ----- CopyFieldValue ------------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  // Source and target columns are described separately, because most rules depend on how they
  // differ: in name, size, type or attributes.
  ado::ColumnInfo source;
  Variant sourceValue;
  ado::ColumnInfo target;
  Variant targetValue;
  // Passed on to the call: when true, a target that already has a value is left alone.
  bool onlyIfEmpty;
  // Checked through the edit mode of the target, since CopyFieldValue returns nothing.
  bool expectWrite;
  Variant expected;  // target value afterwards
  // The complete list in order, so an empty one states that the case is silent.
  std::vector<Seen> reports;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyFieldValueCases : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyFieldValueCases, FollowsTheCopyRules) {
  const CopyCase& c = GetParam();
  test::ScopedMemorySink sink;
  auto source = MemoryRecordset({c.source}, {{c.sourceValue}}, "source");
  // The third argument is the source text of the recordset. Messages use it to name the table, and
  // DroppedValue below expects exactly this text.
  auto target = MemoryRecordset({c.target}, {{c.targetValue}}, "SELECT * FROM [tblTarget]");

  CopyFieldValue(&source->GetFields().Item(0), target, 1, c.onlyIfEmpty);

  EXPECT_EQ(SeenReports(*sink), c.reports);
  EXPECT_EQ(target->EditMode(), c.expectWrite ? ado::adEditInProgress : ado::adEditNone);
  // Read by position, because in some cases the only target column has another name than the
  // source field.
  const Variant now = target->GetFields().Item(0).Value();
  EXPECT_EQ(now.Type(), c.expected.Type()) << ToText(now);
  if (!c.expected.IsNull()) {
    EXPECT_TRUE(Equals(now, c.expected)) << ToText(now);
  }
  // Copying must leave the source record unedited, whatever happens on the target side.
  EXPECT_EQ(source->EditMode(), ado::adEditNone);
}

// Ten characters is the limit that the length cases work around: "tencharsAB" just fits and
// "elevenchars" is one too long.
const ado::ColumnInfo kName = Col("tName", ado::adVarWChar, 10);
// The level-1 line of a value too long for its column: table, row and column, never the value.
Seen DroppedValue(const std::string& field, int length, int size) {
  // Expected after the level-32 warning whenever a text does not fit. Being level 1, it still
  // reaches a sink that leaves out level 32. For "elevenchars" in tName the numbers are 11 and 10.
  // It gives lengths only, so it needs no masking for secret columns.
  return {fmt::format(
              ".CopyFieldValue, Field: {}, Table: SELECT * FROM [tblTarget], Row: (not known). The value ({} "
              "characters) is longer than the {} characters the column takes and was not copied.",
              field, length, size),
          kEventWarning, 1, false};
}
const ado::ColumnInfo kCount = Col("nCount", ado::adInteger, 4);
// The row version attribute on the target is what makes the copy skip it. The source column in
// that case has the same name, type and size but no such attribute, so the source cannot be what
// decides.
const ado::ColumnInfo kRowVersion = Col("tsStamp", ado::adBinary, 8, ado::adFldRowVersion | ado::adFldFixed);

// Unlike SetFieldValue, this copy treats a change of case as a change: "ABC" over "abc" is
// written. Equality goes by the text form, so 5.0 over 5 is left alone. Text for an integer column
// must be numeric: "12" is stored as 12, while "12a" is dropped without a report. An empty text
// counts as empty for onlyIfEmpty, but only Null adds the remark about the previous value.
INSTANTIATE_TEST_SUITE_P(
    Rules, CopyFieldValueCases,
    ::testing::Values(
        CopyCase{"NullSourceNeverWrites", kName, Variant::Null(), kName, "keep", false, false, "keep", {}},
        CopyCase{"MissingTargetField",
                 kName,
                 "abc",
                 Col("tOther", ado::adVarWChar, 10),
                 "keep",
                 false,
                 false,
                 "keep",
                 {Warning32(".CopyFieldValue, Not copying the field : tName because it does not exist in the "
                            "target, Value: abc")}},
        CopyCase{
            "OnlyIfEmptyTargetHasValue",
            kName,
            "new",
            kName,
            "old",
            true,
            false,
            "old",
            {Warning32(".CopyFieldValue, Field: tName, Value: new. The target field already has a value and "
                       "it is specified to copy only if the target field is empty.")}},
        CopyCase{"OnlyIfEmptyTargetEmptyText",
                 kName,
                 "new",
                 kName,
                 "",
                 true,
                 true,
                 "new",
                 {Info32(".CopyFieldValue, Setting field: [tName] to value: [new]")}},
        CopyCase{
            "OnlyIfEmptyTargetNull",
            kName,
            "new",
            kName,
            Variant::Null(),
            true,
            true,
            "new",
            {Info32(".CopyFieldValue, Setting field: [tName] to value: [new] (previous value was null)")}},
        CopyCase{"RowVersionTargetIsSkippedSilently",
                 Col("tsStamp", ado::adBinary, 8),
                 Bytes{9, 9, 9, 9, 9, 9, 9, 9},
                 kRowVersion,
                 Bytes{1, 2, 3, 4, 5, 6, 7, 8},
                 false,
                 false,
                 Bytes{1, 2, 3, 4, 5, 6, 7, 8},
                 {}},
        CopyCase{
            "TextTooLong",
            Col("tName", ado::adVarWChar, 50),
            "elevenchars",
            kName,
            "keep",
            false,
            false,
            "keep",
            {Warning32(".CopyFieldValue, Field: tName, Value: elevenchars  Source field value too long for "
                       "target field."),
             DroppedValue("tName", 11, 10)}},
        CopyCase{
            "FixedCharTooLong",
            Col("cCode", ado::adVarChar, 50),
            "ABCD",
            Col("cCode", ado::adChar, 3),
            "XYZ",
            false,
            false,
            "XYZ",
            {Warning32(".CopyFieldValue, Field: cCode, Value: ABCD  Source field value too long for target "
                       "field."),
             DroppedValue("cCode", 4, 3)}},
        CopyCase{"TextOfExactlyTheSize",
                 Col("tName", ado::adVarWChar, 50),
                 "tencharsAB",
                 kName,
                 "keep",
                 false,
                 true,
                 "tencharsAB",
                 {Info32(".CopyFieldValue, Setting field: [tName] to value: [tencharsAB]")}},
        CopyCase{"NonNumericTextIntoIntegerSkippedSilently",
                 Col("nCount", ado::adVarWChar, 10),
                 "12a",
                 kCount,
                 1,
                 false,
                 false,
                 1,
                 {}},
        CopyCase{
            "NumericTextIntoInteger",
            Col("nCount", ado::adVarWChar, 10),
            "12",
            kCount,
            Variant::Null(),
            false,
            true,
            12,
            {Info32(".CopyFieldValue, Setting field: [nCount] to value: [12] (previous value was null)")}},
        CopyCase{"NonNumericIntoBooleanSkipped",
                 Col("bFlag", ado::adVarWChar, 10),
                 "yes",
                 Col("bFlag", ado::adBoolean, 2),
                 false,
                 false,
                 false,
                 false,
                 {}},
        CopyCase{"DifferentTextIsWrittenCaseSensitively",
                 kName,
                 "ABC",
                 kName,
                 "abc",
                 false,
                 true,
                 "ABC",
                 {Info32(".CopyFieldValue, Setting field: [tName] to value: [ABC]")}},
        CopyCase{
            "EqualValueIsNotWritten",
            kCount,
            5,
            kCount,
            5,
            false,
            false,
            5,
            {Info32(".CopyFieldValue, Not setting the field: [nCount] to value: [5] because it already has "
                    "that value [5]")}},
        CopyCase{
            "EqualTextFormsOfDifferentTypes",
            Col("nCount", ado::adDouble, 8),
            5.0,
            kCount,
            5,
            false,
            false,
            5,
            {Info32(".CopyFieldValue, Not setting the field: [nCount] to value: [5] because it already has "
                    "that value [5]")}},
        CopyCase{
            "DateIsWrittenAsTheSourceValue",
            Col("dWhen", ado::adDate, 8),
            Date::FromParts(2024, 2, 29, 13, 30),
            Col("dWhen", ado::adDate, 8),
            Variant::Null(),
            false,
            true,
            Date::FromParts(2024, 2, 29, 13, 30),
            {Info32(".CopyFieldValue, Setting field: [dWhen] to value: [2024-02-29 13:30:00] (previous value "
                    "was null)")}},
        // Secret columns: copied unchanged, shown masked.
        CopyCase{
            "SecretIsMaskedWhenSet",
            Col("tAnonPwd", ado::adVarWChar, 50),
            "hunter2",
            Col("tAnonPwd", ado::adVarWChar, 50),
            Variant::Null(),
            false,
            true,
            "hunter2",
            {Info32(".CopyFieldValue, Setting field: [tAnonPwd] to value: [********] (previous value was "
                    "null)")}},
        CopyCase{
            "SecretIsMaskedWhenEqual",
            Col("tPasswordHash", ado::adVarWChar, 50),
            "$argon2id$x",
            Col("tPasswordHash", ado::adVarWChar, 50),
            "$argon2id$x",
            false,
            false,
            "$argon2id$x",
            {Info32(".CopyFieldValue, Not setting the field: [tPasswordHash] to value: [********] because it "
                    "already has that value [********]")}},
        CopyCase{
            "SecretIsMaskedWhenTooLong",
            Col("tPassword", ado::adVarWChar, 50),
            "correct horse battery",
            Col("tPassword", ado::adVarWChar, 8),
            "old",
            false,
            false,
            "old",
            {Warning32(".CopyFieldValue, Field: tPassword, Value: ********  Source field value too long for "
                       "target field."),
             DroppedValue("tPassword", 21, 8)}},
        CopyCase{
            "SecretIsMaskedWhenMissing",
            Col("tSecret", ado::adVarWChar, 50),
            "s3cr3t",
            kName,
            "keep",
            false,
            false,
            "keep",
            {Warning32(".CopyFieldValue, Not copying the field : tSecret because it does not exist in the "
                       "target, Value: ********")}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(CopyFieldValue, FailureIsReportedAtTheCallersLevelAndDoesNotRaise) {
  test::ScopedMemorySink sink;
  // A date column takes any value without a type check; a text that is no date fails on writing.
  auto source = MemoryRecordset({Col("dWhen", ado::adVarWChar, 20)}, {{"not a date"}});
  auto target = MemoryRecordset({Col("dWhen", ado::adDate, 8)}, {{Variant::Null()}}, "SELECT * FROM [tblT]");

  // Level 128 differs from the usual 1, to show that the failure is reported at the level the
  // caller passes.
  CopyFieldValue(&source->GetFields().Item(0), target, 128, false);

  const auto reports = sink->Reports();
  // One report comes before the failure, so the failure is at index 1. With a sink of level 1, as
  // in the next test, only the failure remains.
  ASSERT_EQ(reports.size(), 2u);
  // The type in the text is that of the source field, 202 for adVarWChar, not that of the date
  // column that refused the value.
  EXPECT_EQ(
      SeenReports(*sink)[1],
      Failure(".CopyFieldValue, Field: dWhen, Value: not a date, Type:202, Target: SELECT * FROM [tblT],  "
              "@Line#65",
              128));
  ASSERT_TRUE(reports[1].error.has_value());
  EXPECT_EQ(reports[1].error->number, errnum::AdoDataConversion);
  // The failed write must leave the target as it was.
  EXPECT_TRUE(target->GetFields().Item(0).Value().IsNull());
}

TEST(CopyFieldValue, FailureOfASecretColumnShowsNoValue) {
  test::ScopedMemorySink sink(1);
  // Again a text that is no date, this time from a column with a secret name. The error path
  // builds its own message, so it has to mask the value separately.
  auto source = MemoryRecordset({Col("tPwd", ado::adVarWChar, 20)}, {{"hunter2"}});
  auto target = MemoryRecordset({Col("tPwd", ado::adDate, 8)}, {{Variant::Null()}}, "t");
  CopyFieldValue(&source->GetFields().Item(0), target, 1, false);
  EXPECT_EQ(SeenReports(*sink),
            std::vector<Seen>{
                Failure(".CopyFieldValue, Field: tPwd, Value: ********, Type:202, Target: t,  @Line#65")});
}

TEST(CopyFieldValue, MissingSourceFieldIsAFailureNotACrash) {
  test::ScopedMemorySink sink;
  auto target = MemoryRecordset({kName}, {{"x"}}, "t");
  // Without a field there is no name, value or type to show. Those parts of the message stay
  // blank, and the target is still named.
  CopyFieldValue(nullptr, target, 1, false);
  EXPECT_EQ(SeenReports(*sink),
            std::vector<Seen>{Failure(".CopyFieldValue, Field: , Value: , Type:, Target: t,  @Line#10")});
}

// With level 32 switched off in every sink, no level-32 text is even built; with it on, every
// data-change report is.
TEST(CopyFieldValue, Level32TextsAreBuiltOnlyWhenASinkRecordsThem) {
  // Two fields for a target that has only the first: one leads to a "Setting field" text and the
  // other to a "Not copying" text, so each run has two occasions to build one.
  auto source = MemoryRecordset({Col("tName", ado::adVarWChar, 50), Col("tMissing", ado::adVarWChar, 50)},
                                {{"abc", "x"}});
  auto copyTwoFields = [&] {
    // A new target for each run. In a used one tName would already hold "abc", and the first text
    // would be a different one.
    auto target = MemoryRecordset({kName}, {{Variant::Null()}});
    for (ado::Field& f : source->GetFields()) CopyFieldValue(&f, target, 1, false);
    return target;
  };
  {
    test::ScopedMemorySink sink(1);  // failures and progress only
    // The counter keeps what earlier tests added to it, so only the difference from this value
    // means anything.
    const auto before = DataChangeTextsBuilt();
    for (int i = 0; i < 100; ++i) {
      auto target = copyTwoFields();
      // Shows that the copy itself took place; a counter that stands still because nothing was
      // copied would prove nothing.
      EXPECT_EQ(target->GetFields().Item("tName").Value().ToStr(), "abc");
    }
    // A hundred runs with two fields each would have added 200 if the texts were built first and
    // filtered afterwards.
    EXPECT_EQ(DataChangeTextsBuilt(), before);
    EXPECT_TRUE(sink->Reports().empty());
  }
  {
    test::ScopedMemorySink sink(32);
    const auto before = DataChangeTextsBuilt();
    copyTwoFields();
    // One text per field: the one that was set and the one the target lacks.
    EXPECT_EQ(DataChangeTextsBuilt(), before + 2);
    EXPECT_EQ(sink->Reports().size(), 2u);
  }
}

// ----- RSRec_CopyRecord (memory and refusing targets) -----------------------------------------------

TEST(RSRec_CopyRecord, AddsOneRecordWithTheSharedFieldsAndLeavesTheSourceWhereItWas) {
  // Level 1 leaves out the level-32 lines, among them the one about tOnlyInSource, so the empty
  // list at the end means that nothing failed.
  test::ScopedMemorySink sink(1);
  auto source = MemoryRecordset({Col("nID", ado::adInteger, 4), Col("tName", ado::adVarWChar, 20),
                                 Col("tOnlyInSource", ado::adVarWChar, 20)},
                                {{1, "one", "a"}, {2, "two", "b"}});
  // Moves to the second row, so that a copy that always took the first one, or moved the source,
  // would be noticed.
  source->MoveNext();
  auto target =
      MemoryRecordset({Col("nID", ado::adInteger, 4), Col("tName", ado::adVarWChar, 20)}, {{7, "seven"}});

  // The flags ask for a new target record and for saving it. The last two arguments are the level
  // for failures and the switch to fill only empty fields.
  EXPECT_TRUE(RSRec_CopyRecord(source, target, true, true, 1, false));

  EXPECT_EQ(source->AbsolutePosition(), 2);
  // The record that was there stays, and the new one is now the current record, so the checks
  // below read the copy.
  EXPECT_EQ(target->RecordCount(), 2);
  EXPECT_EQ(target->EditMode(), ado::adEditNone);
  EXPECT_EQ(target->GetFields().Item("nID").Value().ToLong(), 2);
  EXPECT_EQ(target->GetFields().Item("tName").Value().ToStr(), "two");
  EXPECT_TRUE(sink->Reports().empty());
}

TEST(RSRec_CopyRecord, WithoutAddNewAndUpdateItEditsTheCurrentTargetRecord) {
  auto source = MemoryRecordset({Col("tName", ado::adVarWChar, 20)}, {{"new"}});
  auto target = MemoryRecordset({Col("tName", ado::adVarWChar, 20)}, {{"old"}});
  // With both flags false no record is added and none is saved. The caller has to call Update, or
  // the change stays pending.
  EXPECT_TRUE(RSRec_CopyRecord(source, target, false, false, 1, false));
  EXPECT_EQ(target->RecordCount(), 1);
  EXPECT_EQ(target->EditMode(), ado::adEditInProgress);  // left for the caller to save
  EXPECT_EQ(target->GetFields().Item("tName").Value().ToStr(), "new");
}

TEST(RSRec_CopyRecord, OnlyIfEmptyKeepsFilledTargetFields) {
  auto source =
      MemoryRecordset({Col("tA", ado::adVarWChar, 20), Col("tB", ado::adVarWChar, 20)}, {{"srcA", "srcB"}});
  auto target = MemoryRecordset({Col("tA", ado::adVarWChar, 20), Col("tB", ado::adVarWChar, 20)},
                                {{"mine", Variant::Null()}});
  // Edits the current record and saves it. Only tB, which is Null, takes the source value; tA
  // keeps "mine".
  EXPECT_TRUE(RSRec_CopyRecord(source, target, false, true, 1, true));
  EXPECT_EQ(target->GetFields().Item("tA").Value().ToStr(), "mine");
  EXPECT_EQ(target->GetFields().Item("tB").Value().ToStr(), "srcB");
}

TEST(RSRec_CopyRecord, RefusedSaveIsReportedAndTheNextRecordStillGoesIn) {
  // An integrity violation and a general database error must be handled alike: one report per
  // record and no exception.
  for (Long number : std::initializer_list<Long>{errnum::DbIntegrityViolation, errnum::DbGeneric}) {
    // Adds the error number to any failure message, since both rounds run the same checks.
    SCOPED_TRACE(number);
    test::ScopedMemorySink sink(1);
    // Held here as well as by the target, so that the number of write attempts can be read
    // afterwards.
    auto backend = std::make_shared<test::RefusingBackend>(number, "refused");
    auto target = test::RefusingTarget({Col("nID", ado::adInteger, 4)}, backend);
    auto source = MemoryRecordset({Col("nID", ado::adInteger, 4)}, {{1}, {2}});

    EXPECT_FALSE(RSRec_CopyRecord(source, target, true, true, 1, false));
    // The refused row is not left pending: it would otherwise be saved again by the next AddNew.
    EXPECT_EQ(target->EditMode(), ado::adEditNone);
    // The refused record must be gone from the recordset, not merely no longer in edit.
    EXPECT_EQ(target->RecordCount(), 0);
    // Copying does not move the source, so the caller has to step to the next record, also after a
    // failure.
    source->MoveNext();
    EXPECT_FALSE(RSRec_CopyRecord(source, target, true, true, 1, false));
    EXPECT_EQ(backend->writes, 2);  // one attempt per row, not one more for the first row

    // The status stands in the message as a number, so the expected text is made from the
    // constant.
    const std::string status = std::to_string(ado::adRecUnmodified);
    // Each record has its own report with its own source position. The step number is 30 for a
    // refused save; the tests below get 10 for a failure at the start.
    EXPECT_EQ(
        SeenReports(*sink),
        (std::vector<Seen>{Failure(".RSRec_CopyRecord, Line# 30, SourcePosition: 1, SourceStatus: " + status +
                                   ", Target: SELECT * FROM [tblTarget]"),
                           Failure(".RSRec_CopyRecord, Line# 30, SourcePosition: 2, SourceStatus: " + status +
                                   ", Target: SELECT * FROM [tblTarget]")}));
    // The error number of the backend must arrive unchanged in the report.
    EXPECT_EQ(sink->Reports()[0].error->number, number);
  }
}

TEST(RSRec_CopyRecord, ReadOnlyTargetFailsAtTheStartOfTheRecord) {
  test::ScopedMemorySink sink(1);
  auto source = MemoryRecordset({Col("nID", ado::adInteger, 4)}, {{1}});
  // Empty and read-only, so adding the record already fails and no field is reached.
  auto target = MemoryRecordset({Col("nID", ado::adInteger, 4)}, {}, "ro", ado::adLockReadOnly);
  EXPECT_FALSE(RSRec_CopyRecord(source, target, true, true, 1, false));
  EXPECT_EQ(SeenReports(*sink),
            std::vector<Seen>{Failure(".RSRec_CopyRecord, Line# 10, SourcePosition: 1, SourceStatus: " +
                                      std::to_string(ado::adRecUnmodified) + ", Target: ro")});
}

TEST(RSRec_CopyRecord, MissingRecordsetsAreReportedNotDereferenced) {
  test::ScopedMemorySink sink(1);
  auto rs = MemoryRecordset({Col("nID", ado::adInteger, 4)}, {{1}}, "rs");
  // Only the parts that can be read go into the message: without a source its position and status
  // are blank, and without a target its name is.
  EXPECT_FALSE(RSRec_CopyRecord(nullptr, rs, true, true, 1, false));
  EXPECT_FALSE(RSRec_CopyRecord(rs, nullptr, true, true, 1, false));
  EXPECT_EQ(
      SeenReports(*sink),
      (std::vector<Seen>{Failure(".RSRec_CopyRecord, Line# 10, SourcePosition: , SourceStatus: , Target: rs"),
                         Failure(".RSRec_CopyRecord, Line# 10, SourcePosition: 1, SourceStatus: " +
                                 std::to_string(ado::adRecUnmodified) + ", Target: ")}));
}

// ----- Secret columns -----------------------------------------------------------------------------

// The revision history keeps the old and new values of each changed field: those of a password field
// are as secret as the password. Attachments are logged by their length, never as raw bytes.
TEST(RSRec_CopyRecord, ValuesOfSecretFieldsAndBinaryValuesAreNotShown) {
  // Level 32 is needed here, because the texts that show field values are what this test is about.
  test::ScopedMemorySink sink(32);
  // The names of the two value columns say nothing about a secret. Whether they are masked depends
  // on the content of tFieldName in the same record: "tPassword" hides both values, "tEmail" shows
  // them.
  const std::vector<ado::ColumnInfo> history = {Col("tFieldName", ado::adVarWChar, 50),
                                                Col("tOldValue", ado::adLongVarWChar),
                                                Col("tNewValue", ado::adLongVarWChar)};
  auto source = MemoryRecordset(history, {{"tPassword", "OldPlainPassw0rd", "NewPlainPassw0rd"},
                                          {"tEmail", "a@example.org", "b@example.org"}});
  auto target = MemoryRecordset(history, {});
  // Records are added without being saved, and the loop moves the source because the copy does
  // not. Each new record starts with Null, hence the remark in all six texts.
  for (; !source->Eof(); source->MoveNext())
    EXPECT_TRUE(RSRec_CopyRecord(source, target, true, false, 1, false));
  const std::vector<Seen> expected = {
      Info32(".CopyFieldValue, Setting field: [tFieldName] to value: [tPassword] (previous value was null)"),
      Info32(".CopyFieldValue, Setting field: [tOldValue] to value: [********] (previous value was null)"),
      Info32(".CopyFieldValue, Setting field: [tNewValue] to value: [********] (previous value was null)"),
      Info32(".CopyFieldValue, Setting field: [tFieldName] to value: [tEmail] (previous value was null)"),
      Info32(
          ".CopyFieldValue, Setting field: [tOldValue] to value: [a@example.org] (previous value was null)"),
      Info32(
          ".CopyFieldValue, Setting field: [tNewValue] to value: [b@example.org] (previous value was null)")};
  EXPECT_EQ(SeenReports(*sink), expected);
  // The second record is current after the loop, while the password values are in the first.
  target->MoveFirst();
  EXPECT_EQ(target->GetFields().Item("tOldValue").Value().ToStr(), "OldPlainPassw0rd");  // copied unchanged

  // The comparison of the binary case is exact too, so the six reports above have to go first.
  sink->Clear();
  // Zero bytes, a line feed and a byte that is not valid UTF-8 would spoil a log line; the report
  // shows only the length, "(4 bytes)".
  const Bytes data{0x00, 0xFF, 0x0A, 0x00};
  auto blobs = MemoryRecordset({Col("imgData", ado::adLongVarBinary)}, {{data}});
  // Two rows for the two texts: the first is Null and gets the value, the second already holds the
  // same bytes and is left alone.
  auto into = MemoryRecordset({Col("imgData", ado::adLongVarBinary)}, {{Variant::Null()}, {data}});
  CopyFieldValue(&blobs->GetFields().Item(0), into, 1, false);
  into->MoveNext();
  CopyFieldValue(&blobs->GetFields().Item(0), into, 1, false);
  EXPECT_EQ(
      SeenReports(*sink),
      (std::vector<Seen>{
          Info32(".CopyFieldValue, Setting field: [imgData] to value: [(4 bytes)] (previous value was null)"),
          Info32(".CopyFieldValue, Not setting the field: [imgData] to value: [(4 bytes)] because it already "
                 "has that value [(4 bytes)]")}));
}

TEST(SecretColumns, RecognisesTheUsualNamesOfSecrets) {
  // Letter case does not matter, as PASSWD shows, and the telling word may stand inside a longer
  // name, as in tPwdHash.
  for (const char* name : {"tAnonPwd", "tPassword", "PASSWD", "tPasswordHash", "tPwdHash", "tHash",
                           "tSecretKey", "tApiToken", "tCredentials", "tPassphrase"}) {
    EXPECT_TRUE(IsSecretColumn(name)) << name;
  }
  // Ordinary names must stay readable in the log. tPath is a near one, sharing its first three
  // letters with tPassword.
  for (const char* name : {"tName", "nID", "tEmail", "tDescription", "tPath", "tCompany"}) {
    EXPECT_FALSE(IsSecretColumn(name)) << name;
  }
  // The same value is shown or hidden by the column name alone.
  EXPECT_EQ(ReportableValue("tAnonPwd", "guest"), "********");
  EXPECT_EQ(ReportableValue("tName", "guest"), "guest");
}

TEST(SecretColumns, PasswordsInsideConnectionStringsAreMasked) {
  // Here the column name is harmless, so the masking has to come from the text itself. Only the
  // value of the password entry is replaced; the key keeps its spelling and the other entries stay
  // as they are.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Provider=SQLOLEDB;Data Source=db1;User ID=sa;Password=S3cr3t!",
       "Provider=SQLOLEDB;Data Source=db1;User ID=sa;Password=********"},
      {"DSN=crm;PWD=abc;Timeout=5", "DSN=crm;PWD=********;Timeout=5"},
      {"password=a=b;", "password=********;"},
      {"Data Source=db1;Initial Catalog=x", "Data Source=db1;Initial Catalog=x"},
      {"a plain text; with a semicolon", "a plain text; with a semicolon"},
      // ODBC braces: a braced value is one value, a ';' or "}}" inside it included.
      {"Driver={SQL; Server};PWD={a;b}}c};UID=x", "Driver={SQL; Server};PWD=********;UID=x"},
      {"UID=x;Pwd= {a;b}", "UID=x;Pwd=********"},
      {"", ""},
  };
  // In "password=a=b;" the value runs from the first equals sign to the semicolon, so "a=b" is
  // hidden as a whole. In "{a;b}}c}" the doubled brace stands for one brace inside the value, and
  // the last one ends it. Stopping at the inner semicolon would leave the rest of the password in
  // view.
  for (const auto& c : cases) {
    EXPECT_EQ(ReportableValue("tConnection", c.text), c.shown) << c.text;
    // The form that takes a Variant has to give the same text as the one that takes a string.
    EXPECT_EQ(ReportableFieldValue("tConnection", Variant(std::string(c.text))), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace tw
