// Recordset, Fields and Field of the data-access client, with the semantics the tool relies on:
//
//  - Rows are fetched when the recordset is opened (client-side cursor); position, BOF/EOF,
//    RecordCount and AbsolutePosition work on the current view (the rows the filter admits).
//  - Opened on a connection with lock type optimistic or pessimistic from a statement that reads one
//    table, Update and Delete reach the database at once (write-through). Disconnected
//    (SetActiveConnection(nullptr)), opened read-only, or loaded from a file, changes stay in memory.
//  - Pessimistic: the connection's write lock is taken before the rows are read and released when the
//    recordset is closed, so read-and-advance of a counter is atomic against other connections.
//  - Filter: criteria text ("field op value" joined by AND / OR, parentheses, =, <>, <, >, <=, >=, LIKE,
//    'text' with '' inside, numbers, #dates#, Null); the view is fixed when the filter is set (edits do
//    not drop rows from it, AddNew rows join it); setting it moves to the first row of the view;
//    "" or 0 clears it. Text is compared without regard to case, and trailing spaces are not
//    significant (as the database server compares text).
//  - Clone shares the rows with its original (edits through one are seen by the other) and has its
//    own position and filter.
//  - Assigning a value converts it to the field's type; text that is not a number assigned to a numeric
//    field raises error 3421. Null and Empty both store Null (a typed column has no Empty).
//  - Edits go to the current row's edit buffer; Update saves them (write-through or in memory), and
//    so does moving to another row, setting a filter or AddNew. CancelUpdate drops them; so does Close.
//    A write-through that fails raises its error and leaves the edit pending (CancelUpdate undoes it).
//  - Delete takes the row out of every view of the rows at once; the cursor stays in the deleted row's
//    slot (no current record there), and MoveNext goes to the row that followed it, so the usual
//    "until EOF: Delete, MoveNext" loop visits every row.
//  - In memory (disconnected, batch-optimistic, or from a file) changes are tracked: Status gives
//    new / modified / deleted, OriginalValue the value before the first change; Save writes them as
//    pending changes. Opened from a file without an explicit lock type, a file marked updatable opens
//    batch-optimistic, any other read-only.
//  - Save writes the rows the filter shows when a filter is set (all rows, deleted ones as pending
//    deletions, otherwise); the position is not changed.
//  - Two ways to open for work on tables of any size in bounded memory (row copies use them):
//    OpenStream reads the rows in blocks as the cursor moves forward (only one block is held), and
//    OpenForAppend adds rows to a table without reading any of its rows and lets each row go once
//    it is saved.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adodb/ado.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"

namespace tw::ado {

class Recordset;
struct RowStore;  // rows shared between a recordset and its clones
struct RecordsetState;

// A column of a recordset; Value reads and writes the recordset's current row.
class Field {
 public:
  const std::string& Name() const;
  DataTypeEnum Type() const;
  Long DefinedSize() const;
  Long Attributes() const;
  Long Precision() const;
  Long NumericScale() const;
  const ColumnInfo& Info() const;
  Long Index() const { return index_; }
  // The recordset the field belongs to (its other fields describe the same row).
  Recordset& Owner() const { return *owner_; }

  // Current row's value; error 3021 when there is no current record.
  Variant Value() const;
  // The same without a copy; valid until the current row or its value changes.
  const Variant& ValueRef() const;
  // Converts to the field's type and stores in the current row (starts an edit). Error 3421 for a value
  // of the wrong type, 3021 without a current record, 3251 on a read-only recordset.
  void SetValue(const Variant& v);
  void SetValue(Variant&& v);  // the same, taking the value's text when it needs no conversion
  Field& operator=(const Variant& v) {
    SetValue(v);
    return *this;
  }
  // The value before the pending edit (or as loaded / last saved).
  Variant OriginalValue() const;
  Long ActualSize() const;

 private:
  friend class Recordset;
  friend class Fields;
  friend struct RecordsetState;
  Field(Recordset* owner, Long index) : owner_(owner), index_(index) {}
  void Set(const Variant& v, Variant* owned);  // owned: v itself, which may be moved from
  Recordset* owner_;
  Long index_;
};

class Fields {
 public:
  Long Count() const;
  Field& Item(Long index);             // error 3265 when out of range
  Field& Item(std::string_view name);  // case-insensitive; error 3265 when absent
  Field* Find(std::string_view name);  // nullptr when absent
  Field& operator[](std::string_view name) { return Item(name); }
  Field& operator[](Long index) { return Item(index); }
  std::vector<Field>::iterator begin() { return fields_.begin(); }
  std::vector<Field>::iterator end() { return fields_.end(); }

 private:
  friend class Recordset;
  friend struct RecordsetState;
  std::vector<Field> fields_;
};

class Recordset : public Object, public std::enable_shared_from_this<Recordset> {
 public:
  static RecordsetPtr Create();
  ~Recordset() override;
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Properties settable before Open.
  CursorLocationEnum CursorLocation() const;
  void SetCursorLocation(CursorLocationEnum v);
  CursorTypeEnum CursorType() const;
  void SetCursorType(CursorTypeEnum v);
  LockTypeEnum LockType() const;
  void SetLockType(LockTypeEnum v);
  const std::string& Source() const;  // the statement or file path the recordset was opened from
  void SetSource(std::string source);

  ConnectionPtr ActiveConnection() const;
  // Setting nullptr on an open recordset disconnects it: later changes stay in memory.
  void SetActiveConnection(ConnectionPtr c);

  // Opens from statement text over a connection, or, without a connection, from a persisted XML file
  // whose path is the source. Empty arguments take the values set by the properties.
  void Open(std::string_view source = {}, ConnectionPtr connection = nullptr,
            CursorTypeEnum cursorType = adOpenUnspecified, LockTypeEnum lockType = adLockUnspecified,
            Long options = -1);
  // A forward-only, read-only stream over the statement's rows: they are fetched from the server in
  // blocks as MoveNext advances, and only the current block is held. Outside a transaction of the
  // connection the rows are those of the moment of opening (writes made meanwhile, on this connection
  // or another, are not seen). Fields, Eof, MoveNext, AbsolutePosition and Status work as usual;
  // RecordCount is -1 (not known), MoveFirst only works while the first block is current, and moving
  // back, filters, clones, GetString and saving raise error 3251.
  void OpenStream(std::string_view sql, ConnectionPtr connection);
  // An updatable recordset for adding rows to the statement's table (one base table) without reading
  // any of its rows: the fields describe the statement's columns, AddNew and Update write each row
  // through, and a saved row is let go (the recordset is then at EOF again), so only the row being
  // added is held. Optimistic locking; clones see no rows.
  void OpenForAppend(std::string_view sql, ConnectionPtr connection);
  // Opens over rows already fetched (used by Connection::Execute and tests).
  void OpenFromResult(ResultSet result, ConnectionPtr connection, LockTypeEnum lockType, std::string source);
  // Opens from persisted XML text (the file's content); the source becomes sourceName.
  void OpenFromXmlText(std::string_view xml, std::string sourceName = {});
  void Close();
  ObjectStateEnum State() const;

  bool Bof() const;
  bool Eof() const;
  void MoveFirst();
  void MoveNext();
  void MovePrevious();
  void MoveLast();
  Long RecordCount() const;       // rows in the current view
  Long AbsolutePosition() const;  // 1-based, or adPosBOF / adPosEOF / adPosUnknown
  void SetAbsolutePosition(Long position);
  Long Status() const;  // RecordStatusEnum bits of the current record
  EditModeEnum EditMode() const;

  Fields& GetFields();
  Field& operator[](std::string_view name) { return GetFields().Item(name); }

  void AddNew();
  void AddNew(const List& fieldNames, const List& values);
  void Update();
  // Sets the listed fields (names or indexes) to the values, then saves the row.
  void Update(const List& fieldNames, const List& values);
  void CancelUpdate();
  void Delete();

  RecordsetPtr Clone(LockTypeEnum lockType = adLockUnspecified);

  // false: the rows (shared with the clones) keep no original values from here on, so a changed row
  // holds one set of values instead of two; OriginalValue then gives the current value and a save
  // writes a changed row's current values as its original ones. For a working copy that is neither
  // saved with its pending changes nor asked for original values.
  void KeepOriginalValues(bool keep);

  // The current row's bookmark: a number naming the row in this recordset and in its clones (they
  // share the rows), valid while the recordset is open. Error 3021 without a current record.
  Variant Bookmark() const;
  // Makes the row the bookmark names current; error 3001 when it is not a bookmark of these rows or
  // the view does not show its row.
  void SetBookmark(const Variant& bookmark);

  // Empty, "", or 0 means no filter; Filter() then gives 0 (adFilterNone). A criteria text that does
  // not parse raises error 3001 naming it (see filter.h for the grammar). A list of bookmarks shows
  // exactly the rows they name (in row order; a deleted row is left out), without evaluating anything.
  const Variant& Filter() const;
  void SetFilter(const Variant& criteria);

  // Rows from the current one as text: columns joined by colDelim, each row followed by rowDelim,
  // Null written as nullExpr, binary values as hex. numRows -1 = all. Moves past the rows taken (to
  // EOF for all). Error 3021 without a current record.
  std::string GetString(StringFormatEnum format = adClipString, Long numRows = -1,
                        std::string_view colDelim = "\t", std::string_view rowDelim = "\r",
                        std::string_view nullExpr = "");

  // Persisted XML (adPersistXML): to a file (replaced) or to text.
  void Save(const std::string& path, PersistFormatEnum format = adPersistXML);
  std::string SaveToXmlText() const;
  // The rows as they stand: the rows of the current view (the filter's, or every live row), each
  // written as a plain row with its current values; no pending changes (originals, deleted rows).
  std::string SaveSnapshotToXmlText() const;
  // The same text handed to the sink in pieces, so that it is never held whole.
  void SaveSnapshotToXml(const std::function<void(std::string_view)>& sink) const;
  // The same, the rows written a few at a time, each group after beforeRows(from, to) is called for
  // it (positions from..to-1 of the rows written, counted from 0: the current view's rows in order):
  // it may work on those records (through this recordset, moving forward record by record from the
  // first), and the file gets their values as it leaves them. The rows are those of the view when
  // the save starts.
  void SaveSnapshotToXml(const std::function<void(std::string_view)>& sink,
                         const std::function<void(std::size_t from, std::size_t to)>& beforeRows);

  // Notes from loading a persisted file that did not stop the load (for example a column whose
  // dt:type is unknown and was read as text).
  const std::vector<std::string>& Warnings() const;

 private:
  Recordset();
  friend class XmlSnapshotWriter;
  friend class Field;
  friend class Fields;
  std::unique_ptr<RecordsetState> s_;
};

// Persisted XML written in pieces, for a table too large to hold at once: the columns of the first
// recordset, then the rows of each recordset added (the rows of its current view, with their
// current values, as SaveSnapshotToXml writes them; every recordset with the same columns), then
// the end. The text goes to the sink as it is made.
class XmlSnapshotWriter {
 public:
  XmlSnapshotWriter(const Recordset& schema, std::function<void(std::string_view)> sink);
  ~XmlSnapshotWriter();
  XmlSnapshotWriter(const XmlSnapshotWriter&) = delete;
  XmlSnapshotWriter& operator=(const XmlSnapshotWriter&) = delete;
  void AddRows(const Recordset& rs);
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tw::ado
