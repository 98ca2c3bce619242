// Recordset behaviour over rows in memory: navigation, fields, conversion, editing, deleting,
// clones and GetString.
#include <gtest/gtest.h>

#include "common/fake_backends.h"
#include "core/text.h"
#include "platform/adodb/rowstore.h"
#include "platform/adodb/test_util.h"

namespace tw::ado {
namespace {

using test::BareCol;
using test::Column;
using test::ErrorOf;
using test::MemoryRecordset;

// Three rows: nID, tName, and a hidden key column the user never sees.
RecordsetPtr ThreeRows(LockTypeEnum lock = adLockOptimistic) {
  // The hidden column still takes a slot in the stored row, so each row below carries three values
  // while callers can address two fields.
  ColumnInfo hidden = BareCol("secret", adInteger, 4);
  hidden.hidden = true;
  return MemoryRecordset(
      {BareCol("nID", adInteger, 4, adFldFixed | adFldKeyColumn), BareCol("tName", adVarWChar, 50), hidden},
      {{Variant(1), Variant("Alpha"), Variant(100)},
       {Variant(2), Variant("Beta"), Variant(200)},
       {Variant(3), Variant::Null(), Variant(300)}},
      "test", lock);
}

// Positions count from 1. Stepping off either end is allowed once and parks the cursor at EOF or
// BOF, where there is no row to read; a further step in the same direction raises the
// no-current-record error.
TEST(RecordsetNavigation, WalksTheViewWithBofEofAndPositions) {
  auto rs = ThreeRows();
  EXPECT_FALSE(rs->Bof());
  EXPECT_FALSE(rs->Eof());
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  rs->MoveLast();
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 3);
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(rs->AbsolutePosition(), adPosEOF);
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).number, errnum::AdoNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { (void)(*rs)["nID"].Value(); }).number, errnum::AdoNoCurrentRecord);
  // Both ends can be left again: MoveFirst works from EOF, and the MovePrevious after it goes from
  // row 1 to BOF without an error.
  rs->MoveFirst();
  rs->MovePrevious();
  EXPECT_TRUE(rs->Bof());
  EXPECT_EQ(rs->AbsolutePosition(), adPosBOF);
  EXPECT_EQ(ErrorOf([&] { rs->MovePrevious(); }).number, errnum::AdoNoCurrentRecord);
  rs->SetAbsolutePosition(2);
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "Beta");
  // With three rows the last valid position is 3. Position 4 is refused as a bad argument instead
  // of being taken as EOF.
  EXPECT_EQ(ErrorOf([&] { rs->SetAbsolutePosition(4); }).number, adErrInvalidArgument);
}

TEST(RecordsetNavigation, EmptyRecordsetIsAtBothEnds) {
  auto rs = MemoryRecordset({BareCol("nID", adInteger, 4)}, {}, "test");
  EXPECT_TRUE(rs->Bof());
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(rs->RecordCount(), 0);
  // With no rows the cursor is at BOF and EOF together, so neither marker would describe it and
  // the position reads as unknown.
  EXPECT_EQ(rs->AbsolutePosition(), adPosUnknown);
  rs->MoveFirst();  // no error on an empty recordset
  EXPECT_EQ(ErrorOf([&] { (void)rs->Status(); }).number, errnum::AdoNoCurrentRecord);
}

// A recordset that was never opened and one that was opened and then closed give the same
// object-closed error. Close itself needs an open recordset, so closing twice is an error and not
// a no-op.
TEST(RecordsetNavigation, ClosedRecordsetRefusesWork) {
  auto rs = Recordset::Create();
  EXPECT_EQ(rs->State(), adStateClosed);
  EXPECT_EQ(ErrorOf([&] { (void)rs->Eof(); }).number, errnum::AdoObjectClosed);
  EXPECT_EQ(ErrorOf([&] { rs->Close(); }).number, errnum::AdoObjectClosed);
  auto open = ThreeRows();
  open->Close();
  // The field collection is the exception after Close: it can still be asked for and is simply
  // empty, while the row count throws.
  EXPECT_EQ(open->GetFields().Count(), 0);
  EXPECT_EQ(ErrorOf([&] { (void)open->RecordCount(); }).number, errnum::AdoObjectClosed);
}

TEST(RecordsetFields, ByNameWithoutCaseByIndexAndHiddenColumnsInvisible) {
  auto rs = ThreeRows();
  Fields& f = rs->GetFields();
  EXPECT_EQ(f.Count(), 2);
  EXPECT_EQ(f["NID"].Name(), "nID");
  EXPECT_EQ(f[1].Name(), "tName");
  EXPECT_EQ(f["tname"].Index(), 1);
  EXPECT_EQ(f["nID"].Type(), adInteger);
  EXPECT_EQ(f["nID"].DefinedSize(), 4);
  EXPECT_EQ(f["nID"].Attributes(), adFldFixed | adFldKeyColumn);
  EXPECT_EQ(f["tName"].DefinedSize(), 50);
  // The two lookups report a miss differently: Find returns a null pointer, the index operator
  // throws. Code that probes for an optional column should use Find.
  EXPECT_EQ(f.Find("secret"), nullptr);
  EXPECT_EQ(ErrorOf([&] { (void)f["secret"]; }).number, errnum::AdoItemNotFound);
  // Index 2 is where the hidden column sits in the stored row. Visible fields are numbered 0 and
  // 1, so the index must not reach it.
  EXPECT_EQ(ErrorOf([&] { (void)f[2]; }).number, errnum::AdoItemNotFound);
  rs->MoveLast();
  // The collection fetched before the move follows the cursor: the same object now reads row 3,
  // whose name is Null and therefore has an actual size of 0.
  EXPECT_TRUE(f["tName"].Value().IsNull());
  EXPECT_EQ(f["tName"].ActualSize(), 0);
}

// One row of the conversion table. For a Bytes result expectedText holds two hex digits per byte;
// for a Null result or an expected error it is not looked at.
struct ConversionCase {
  DataTypeEnum type;
  Variant input;
  VarType expectedType;  // VarType::Empty: error 3421 expected
  std::string expectedText;
};

class FieldConversion : public ::testing::TestWithParam<ConversionCase> {};

// Each case gets a recordset of one column and one row that starts as Null, so a value that
// slipped through a refused assignment would show up as non-Null.
TEST_P(FieldConversion, AssigningConvertsToTheFieldType) {
  const ConversionCase& c = GetParam();
  auto rs = MemoryRecordset({BareCol("f", c.type, 16)}, {{Variant::Null()}}, "test");
  Field& f = rs->GetFields()[0L];
  // Empty is free to serve as the error marker because it is never a stored result: assigning an
  // Empty variant yields Null, as the last case of the table shows.
  if (c.expectedType == VarType::Empty) {
    const auto e = ErrorOf([&] { f = c.input; });
    EXPECT_EQ(e.number, errnum::AdoDataConversion);
    EXPECT_EQ(e.description, "Application uses a value of the wrong type for the current operation.");
    EXPECT_TRUE(f.Value().IsNull()) << "a refused value must not reach the row";
    return;
  }
  f = c.input;
  const Variant v = f.Value();
  EXPECT_EQ(v.Type(), c.expectedType);
  // Bytes are checked by length: "00ff10" is six hex digits, so three bytes are expected.
  if (v.IsBytes()) {
    EXPECT_EQ(v.AsBytes().size(), c.expectedText.size() / 2);
  } else if (!v.IsNull()) {
    EXPECT_EQ(v.ToStr(), c.expectedText);
  }
}

// The cases sit at the edges of each type. 40000 is above the 16-bit limit of 32767, -1 is below
// an unsigned byte, and 99999999999 does not fit in 32 bits. A numeric field picks its variant
// type by value: "42" comes back as LongLong, "4.25" as Double. A date-only field drops the time
// of day. Text given to a binary field is read as hex digits, while a plain number is refused
// there.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldConversion,
    ::testing::Values(ConversionCase{adInteger, Variant("12"), VarType::Long, "12"},
                      ConversionCase{adInteger, Variant("12a"), VarType::Empty, ""},
                      ConversionCase{adInteger, Variant(2.5), VarType::Long, "2"},  // half to even
                      ConversionCase{adInteger, Variant(3.5), VarType::Long, "4"},
                      ConversionCase{adInteger, Variant("99999999999"), VarType::Empty, ""},
                      ConversionCase{adSmallInt, Variant(40000), VarType::Empty, ""},
                      ConversionCase{adSmallInt, Variant(-7), VarType::Integer, "-7"},
                      ConversionCase{adUnsignedTinyInt, Variant(255), VarType::Integer, "255"},
                      ConversionCase{adUnsignedTinyInt, Variant(-1), VarType::Empty, ""},
                      ConversionCase{adBigInt, Variant("9000000000"), VarType::LongLong, "9000000000"},
                      ConversionCase{adBoolean, Variant("True"), VarType::Boolean, "True"},
                      ConversionCase{adBoolean, Variant(0), VarType::Boolean, "False"},
                      ConversionCase{adBoolean, Variant("yes"), VarType::Empty, ""},
                      ConversionCase{adDouble, Variant("1.5"), VarType::Double, "1.5"},
                      ConversionCase{adDouble, Variant("x"), VarType::Empty, ""},
                      ConversionCase{adSingle, Variant(0.5), VarType::Double, "0.5"},
                      ConversionCase{adCurrency, Variant("2635.23"), VarType::Currency, "2635.23"},
                      ConversionCase{adNumeric, Variant("42"), VarType::LongLong, "42"},
                      ConversionCase{adNumeric, Variant("4.25"), VarType::Double, "4.25"},
                      ConversionCase{adDate, Variant("2004-05-01 10:30:00"), VarType::Date,
                                     "2004-05-01 10:30:00"},
                      ConversionCase{adDate, Variant("not a date"), VarType::Empty, ""},
                      ConversionCase{adDBDate, Variant("2004-05-01 10:30:00"), VarType::Date, "2004-05-01"},
                      ConversionCase{adVarWChar, Variant(12), VarType::String, "12"},
                      ConversionCase{adVarChar, Variant(true), VarType::String, "True"},
                      ConversionCase{adGUID, Variant("8ac68d3d-8a09-4403-8860-d0e494bbe894"), VarType::String,
                                     "{8AC68D3D-8A09-4403-8860-D0E494BBE894}"},
                      ConversionCase{adGUID, Variant("{not-a-guid}"), VarType::Empty, ""},
                      ConversionCase{adVarBinary, Variant("00ff10"), VarType::Bytes, "00ff10"},
                      ConversionCase{adVarBinary, Variant(Bytes{1, 2}), VarType::Bytes, "0102"},
                      ConversionCase{adVarBinary, Variant(5), VarType::Empty, ""},
                      ConversionCase{adInteger, Variant::Null(), VarType::Null, ""},
                      ConversionCase{adVarWChar, Variant(), VarType::Null, ""}));  // Empty is stored as Null

// The canonical GUID text (braces, upper-case hex digits, dashes at 9, 14, 19 and 24) is kept as
// it is; anything else is not canonical, whichever of its 38 characters is off.
TEST(GuidText, OnlyTheCanonicalFormIsCanonical) {
  const std::string canonical = "{8AC68D3D-8A09-4403-8860-D0E494BBE894}";
  EXPECT_TRUE(IsCanonicalGuid(canonical));
  EXPECT_TRUE(IsCanonicalGuid("{00000000-0000-0000-0000-000000000000}"));
  EXPECT_TRUE(IsCanonicalGuid("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"));
  // Puts each of nine characters at each of the 38 positions. The characters are chosen around the
  // accepted ranges: '/' and ':' lie just outside '0' to '9', '@' and 'G' just outside 'A' to 'F',
  // 'a' is a hex digit in the wrong case, and the last two are a zero byte and a byte beyond
  // ASCII.
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    for (const char c : {'a', 'G', '/', ':', '@', '-', '0', '\0', '\xC3'}) {
      std::string g = canonical;
      g[i] = c;
      const bool dashPlace = i == 9 || i == 14 || i == 19 || i == 24;
      // Positions 0 and 37 hold the braces, and none of the nine characters is a brace, so each
      // change there breaks the form. Elsewhere '-' fits only a dash place and '0' is the only
      // accepted digit in the list. At i = 9, '-' leaves the text unchanged; at i = 1, '0' gives
      // another canonical GUID.
      const bool stillCanonical = i > 0 && i < 37 && (dashPlace ? c == '-' : c == '0');
      EXPECT_EQ(IsCanonicalGuid(g), stillCanonical) << g;
    }
  }
  // Cutting 36 characters from index 1 removes just the braces, which is enough to lose canonical
  // form, though NormalizeGuid below accepts lower-case text without them.
  EXPECT_FALSE(IsCanonicalGuid(canonical.substr(1, 36)));
  EXPECT_FALSE(IsCanonicalGuid(canonical + " "));
  std::string out;
  EXPECT_TRUE(NormalizeGuid("8ac68d3d-8a09-4403-8860-d0e494bbe894", out));
  EXPECT_EQ(out, canonical);
}

TEST(RecordsetEdit, EditKeepsOriginalUntilCancelOrUpdate) {
  auto rs = ThreeRows();
  // The field reference is taken once and used through the cancel and both saves; it reads
  // whatever state the current row is in.
  Field& name = (*rs)["tName"];
  name = Variant("Changed");
  EXPECT_EQ(rs->EditMode(), adEditInProgress);
  EXPECT_EQ(name.Value().ToStr(), "Changed");
  EXPECT_EQ(name.OriginalValue().ToStr(), "Alpha");
  rs->CancelUpdate();
  EXPECT_EQ(rs->EditMode(), adEditNone);
  EXPECT_EQ(name.Value().ToStr(), "Alpha");
  EXPECT_EQ(rs->Status(), adRecUnmodified);

  // Two saves in a row take the name from Alpha to First to Second. The second save must not
  // replace the remembered original with First.
  name = Variant("First");
  rs->Update();
  name = Variant("Second");
  rs->Update();
  EXPECT_EQ(rs->AbsolutePosition(), 1) << "the saved row stays current";
  EXPECT_EQ(rs->Status(), adRecModified);
  EXPECT_EQ(name.Value().ToStr(), "Second");
  EXPECT_EQ(name.OriginalValue().ToStr(), "Alpha") << "the original is the value before the first change";
}

TEST(RecordsetEdit, AnEditIsSeenOnlyByItsRecordsetUntilSaved) {
  auto rs = ThreeRows();
  // The clone also starts on row 1, so both recordsets look at the same row while only one of them
  // has a pending edit.
  auto clone = rs->Clone();
  Field& name = (*rs)["tName"];
  name = Variant("X");
  name.SetValue(Variant(std::string("Y")));  // set twice in one edit (a text handed over)
  EXPECT_EQ(name.Value().ToStr(), "Y");
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 1) << "a field not set reads the row";
  EXPECT_EQ((*clone)["tName"].Value().ToStr(), "Alpha") << "another recordset sees the row as saved";
  // A failed conversion rejects that one assignment only. The pending "Y" in the other field
  // survives it and is what the later Update saves.
  EXPECT_THROW((*rs)["nID"] = Variant(std::string("not a number")),
               TwError);  // refused: the edit stays as it was
  EXPECT_EQ(name.Value().ToStr(), "Y");
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 1);
  rs->Update();
  // The clone has not moved or been refreshed; the save alone makes the new value and its original
  // visible through it.
  EXPECT_EQ((*clone)["tName"].Value().ToStr(), "Y");
  EXPECT_EQ((*clone)["tName"].OriginalValue().ToStr(), "Alpha");
  EXPECT_EQ((*clone)["nID"].Value().ToLong(), 1);
}

TEST(RecordsetEdit, AWorkingCopyKeepsNoOriginalsYetSavesItsChanges) {
  auto rs = ThreeRows();
  auto clone = rs->Clone();
  rs->KeepOriginalValues(false);  // for the clone too: they share the rows
  (*clone)["tName"] = Variant("First");
  clone->Update();
  EXPECT_EQ(clone->Status(), adRecModified);
  // With originals switched off, OriginalValue returns the saved value "First" and not "Alpha".
  // The modified status is still kept, so it does not depend on a stored original.
  EXPECT_EQ((*clone)["tName"].OriginalValue().ToStr(), "First");
  rs->MoveFirst();
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "First");
  // A second edit of the same row changes only the fields set; a cancelled one changes nothing.
  (*rs)["nID"] = Variant(10);
  (*rs)["tName"] = Variant("Again");
  rs->Update();
  (*rs)["tName"] = Variant("Dropped");
  rs->CancelUpdate();
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 10);
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "Again");
  rs->MoveNext();
  (*rs)["nID"] = Variant(20);
  rs->Update();
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "Beta") << "a field not set keeps its value";
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 20);
  rs->MoveFirst();
  rs->Delete();
  // Delete leaves the cursor without a current row, so a move is needed before reading again. Row
  // 1 is gone and the former row 2, now holding 20 and Beta, comes first.
  rs->MoveFirst();
  EXPECT_EQ(rs->RecordCount(), 2);
  // Saved and read back, the file holds the rows as they stand.
  auto back = Recordset::Create();
  back->OpenFromXmlText(rs->SaveToXmlText());
  EXPECT_EQ(back->RecordCount(), 2);
  EXPECT_EQ((*back)["tName"].Value().ToStr(), "Beta");
}

TEST(RecordsetEdit, MovingOffAnEditedRowSavesIt) {
  auto rs = ThreeRows();
  (*rs)["tName"] = Variant("Saved by moving");
  // The move performs the save, so an edit that is to be dropped has to be cancelled before the
  // cursor moves.
  rs->MoveNext();
  EXPECT_EQ(rs->EditMode(), adEditNone);
  rs->MoveFirst();
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "Saved by moving");
  EXPECT_EQ(rs->Status(), adRecModified);
}

TEST(RecordsetEdit, AddNewAppendsAtTheEndAndCancelReturns) {
  auto rs = ThreeRows();
  // Starting on row 2 makes the return after CancelUpdate distinguishable from a jump to the first
  // or the last row.
  rs->SetAbsolutePosition(2);
  rs->AddNew();
  EXPECT_EQ(rs->EditMode(), adEditAdd);
  // The pending row counts at once: three rows become four, and the cursor stands on the new one
  // with its fields still Null. Cancelling takes it out of the count again.
  EXPECT_EQ(rs->RecordCount(), 4);
  EXPECT_EQ(rs->AbsolutePosition(), 4);
  EXPECT_TRUE((*rs)["nID"].Value().IsNull());
  rs->CancelUpdate();
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ((*rs)["nID"].Value().ToLong(), 2) << "back on the row current before AddNew";

  rs->AddNew();
  (*rs)["nID"] = Variant(4);
  (*rs)["tName"] = Variant("Delta");
  rs->Update();
  EXPECT_EQ(rs->AbsolutePosition(), 4);
  EXPECT_EQ(rs->Status(), adRecNew);
  EXPECT_EQ(Column(*rs, "tName"), (std::vector<std::string>{"Alpha", "Beta", "<null>", "Delta"}));
}

TEST(RecordsetEdit, ListFormsOfAddNewAndUpdate) {
  auto rs = ThreeRows();
  // The list form adds, fills and saves in one call, so no Update follows and no edit is left
  // open. The cursor stays on the new row.
  rs->AddNew(List{Variant("nID"), Variant("tName")}, List{Variant(9), Variant("Nine")});
  EXPECT_EQ(rs->EditMode(), adEditNone);
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "Nine");
  rs->MoveFirst();
  // A number in the field list is a zero-based index, so 1 means tName and not nID.
  rs->Update(List{Variant(1)}, List{Variant("By index")});
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "By index");
  // Names and values pair up by position, so lists of different length are a bad argument. An
  // unknown name in lists of equal length gives the item-not-found error instead.
  EXPECT_EQ(ErrorOf([&] { rs->Update(List{Variant("nID")}, List{}); }).number, adErrInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { rs->Update(List{Variant("nope")}, List{Variant(1)}); }).number,
            errnum::AdoItemNotFound);
}

TEST(RecordsetDelete, DeleteLoopsWorkAsWithAdo) {
  // "Until EOF: Delete, MoveNext" removes every row: after Delete the cursor sits in the deleted
  // row's slot and MoveNext lands on the row that followed it.
  auto rs = ThreeRows();
  while (!rs->Eof()) {
    rs->Delete();
    EXPECT_EQ(ErrorOf([&] { (void)(*rs)["nID"].Value(); }).number, errnum::AdoNoCurrentRecord);
    rs->MoveNext();
  }
  EXPECT_EQ(rs->RecordCount(), 0);

  // Here only some rows go. Deleting 2 and moving on must land on 3 without skipping it, and
  // deleting 4, the last row, must lead to EOF so that the loop ends.
  auto every = MemoryRecordset({BareCol("n", adInteger, 4)},
                               {{Variant(1)}, {Variant(2)}, {Variant(3)}, {Variant(4)}}, "test");
  while (!every->Eof()) {
    if ((*every)["n"].Value().ToLong() % 2 == 0) every->Delete();
    every->MoveNext();
  }
  EXPECT_EQ(Column(*every, "n"), (std::vector<std::string>{"1", "3"}));
}

TEST(RecordsetDelete, DeletingARowBeingAddedDropsIt) {
  auto rs = ThreeRows();
  rs->AddNew();
  // The unsaved row had raised the count to four. Delete discards it and closes the edit, much as
  // CancelUpdate would, and leaves the three stored rows alone.
  rs->Delete();
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->EditMode(), adEditNone);
}

TEST(RecordsetReadOnly, RefusesEveryChange) {
  auto rs = ThreeRows(adLockReadOnly);
  // The refusal comes at the assignment itself, before any Update, so a read-only recordset never
  // holds a pending edit.
  EXPECT_EQ(ErrorOf([&] { (*rs)["tName"] = Variant("x"); }).number, errnum::AdoNotUpdatable);
  EXPECT_EQ(ErrorOf([&] { rs->AddNew(); }).number, errnum::AdoNotUpdatable);
  EXPECT_EQ(ErrorOf([&] { rs->Delete(); }).number, errnum::AdoNotUpdatable);
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "Alpha");
  EXPECT_EQ(rs->RecordCount(), 3);
}

TEST(RecordsetClone, SharesRowsButNotPositionOrFilter) {
  auto rs = ThreeRows();
  auto clone = rs->Clone();
  rs->MoveLast();
  EXPECT_EQ(clone->AbsolutePosition(), 1);
  (*clone)["tName"] = Variant("Edited via clone");
  clone->Update();
  rs->MoveFirst();
  EXPECT_EQ((*rs)["tName"].Value().ToStr(), "Edited via clone");

  // The criteria keep rows 2 and 3 in the clone, while the original still shows all three.
  clone->SetFilter(Variant("nID >= 2"));
  EXPECT_EQ(clone->RecordCount(), 2);
  EXPECT_EQ(rs->RecordCount(), 3);

  // A row deleted through one is gone from the other's view too.
  rs->SetAbsolutePosition(2);
  // The row deleted is nID 2, which the clone's filter had let through, so the clone's count drops
  // from 2 to 1 without the filter being set again.
  rs->Delete();
  EXPECT_EQ(clone->RecordCount(), 1);
  EXPECT_EQ(Column(*clone, "nID"), (std::vector<std::string>{"3"}));

  // A saved new row joins an unfiltered clone.
  auto plain = rs->Clone();
  rs->AddNew(List{Variant("nID")}, List{Variant(7)});
  EXPECT_EQ(Column(*plain, "nID"), (std::vector<std::string>{"1", "3", "7"}));
}

TEST(RecordsetClone, ReadOnlyCloneRefusesEditsAndCannotWidenTheLock) {
  auto rs = ThreeRows();
  auto ro = rs->Clone(adLockReadOnly);
  EXPECT_EQ(ro->LockType(), adLockReadOnly);
  EXPECT_EQ(ErrorOf([&] { (*ro)["tName"] = Variant("x"); }).number, errnum::AdoNotUpdatable);
  auto readOnly = ThreeRows(adLockReadOnly);
  // A clone may have a stricter lock than its source but not a looser one; otherwise cloning would
  // be a way round the read-only lock.
  EXPECT_EQ(ErrorOf([&] { (void)readOnly->Clone(adLockOptimistic); }).number, adErrInvalidArgument);
  rs->Close();
  EXPECT_EQ(ro->RecordCount(), 3) << "the clone keeps the rows after the original closes";
}

TEST(RecordsetBookmark, NamesRowsAcrossClonesAndFiltersToExactlyThoseRows) {
  auto rs = ThreeRows();
  auto walker = rs->Clone(adLockReadOnly);
  walker->MoveLast();
  const Variant third = walker->Bookmark();
  walker->MoveFirst();
  const Variant first = walker->Bookmark();

  // The clone's bookmarks name the same rows in the original; order and repeats do not matter.
  rs->SetFilter(Variant(List{third, first, third}));
  // The list is third, first, third, yet the view shows each row once and in stored order.
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"1", "3"}));
  // An edit that would leave a criteria filter does not take the row out of a bookmark view.
  rs->MoveFirst();
  (*rs)["nID"] = Variant(9);
  rs->Update();
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"9", "3"}));
  EXPECT_TRUE(rs->Filter().IsList());

  rs->SetBookmark(third);
  // Positions count within the current view: the third stored row is second among the two rows
  // shown.
  EXPECT_EQ(rs->AbsolutePosition(), 2);
  // An empty list is still a filter and selects no rows. It differs from an Empty variant, which
  // removes the filter.
  rs->SetFilter(Variant(List{}));
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_EQ(ErrorOf([&] { rs->SetBookmark(first); }).number, adErrInvalidArgument) << "not in the view";
  // List members must be bookmarks; a plain number or text is refused and not read as a position
  // or as criteria.
  EXPECT_EQ(ErrorOf([&] { rs->SetFilter(Variant(List{Variant(4)})); }).number, adErrInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { rs->SetFilter(Variant(List{Variant("x")})); }).number, adErrInvalidArgument);

  // A deleted row is left out of a bookmark view.
  rs->SetFilter(Variant());
  rs->MoveFirst();
  rs->Delete();
  // The bookmark of the deleted row is still accepted here. It matches nothing and is skipped
  // without an error.
  rs->SetFilter(Variant(List{first, third}));
  EXPECT_EQ(Column(*rs, "nID"), (std::vector<std::string>{"3"}));
}

TEST(RecordsetGetString, ClipsRowsFromTheCurrentOne) {
  auto rs = ThreeRows();
  // A count of -1 takes all rows from the current one on. The row delimiter follows each row, the
  // last included, and the final argument stands in for Null.
  EXPECT_EQ(rs->GetString(adClipString, -1, "|", ";", "NULL"), "1|Alpha;2|Beta;3|NULL;");
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(ErrorOf([&] { (void)rs->GetString(); }).number, errnum::AdoNoCurrentRecord);
  rs->SetAbsolutePosition(2);
  // By default columns are separated by a tab and rows end in a carriage return. Reading one row
  // from position 2 leaves the cursor on row 3, so repeated calls can work through the rows in
  // portions.
  EXPECT_EQ(rs->GetString(adClipString, 1), "2\tBeta\r");
  EXPECT_EQ(rs->AbsolutePosition(), 3);
}

}  // namespace
}  // namespace tw::ado
