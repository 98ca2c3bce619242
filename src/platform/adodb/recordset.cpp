/*
 * Implements an ADO-style recordset: rows held in memory with one or more cursors over them. Rows
 * come from a query result, a stream read in blocks, or persisted XML, and Attach then builds the
 * view, a list of store indexes that the cursor walks. Field writes collect in a pending edit;
 * Update, which moves also run, puts them into the store, and first into the database when the
 * recordset writes through. Clones share the store but keep their own view, position, filter and
 * edit, so saved additions and deletions are passed on to the other views.
 */
#include "platform/adodb/recordset.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/disk_faults.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/filter.h"
#include "platform/adodb/persist_xml.h"
#include "platform/adodb/rowstore.h"

namespace tw::ado {

namespace {
constexpr const char* kSource = "ADODB.Recordset";
}  // namespace

// The edit buffer of the current row: values being changed (or of the row being added) until
// Update saves them or CancelUpdate drops them. Other recordsets over the same rows do not see it.
// An edit of an existing row holds only the values set (the others are read from the row), so that
// setting one value does not copy the whole row; a row being added holds all its values.
struct PendingEdit {
  bool active = false;
  bool adding = false;
  std::uint32_t row = 0;
  std::vector<Variant> values;  // adding: every value; editing: the changed ones (others Empty)
  std::vector<bool> changed;
  long positionBefore = 0;  // where AddNew came from (CancelUpdate returns there)

  // Callers must ask this before reading the buffer: during an edit of an existing row, the slot
  // of a column not yet set is Empty only as a placeholder, and the real value is still in the
  // stored row.
  bool Holds(std::size_t column) const { return adding || changed[column]; }
  // Ends the edit, keeping the buffers' room for the next one.
  void Reset() {
    active = adding = false;
    row = 0;
    positionBefore = 0;
    values.clear();
    changed.clear();
  }
};

// Everything behind a Recordset and its Fields. Several methods here use the store without
// checking that the recordset is open, so the public methods call RequireOpen or RequireUpdatable
// before them.
struct RecordsetState {
  Recordset* self = nullptr;
  CursorLocationEnum cursorLocation = adUseServer;
  CursorTypeEnum cursorType = adOpenForwardOnly;
  LockTypeEnum lockType = adLockReadOnly;
  bool lockTypeSet = false;
  std::string source;
  ConnectionPtr connection;
  ObjectStateEnum state = adStateClosed;

  std::shared_ptr<RowStore> store;
  // The ascending order is a precondition of the binary searches that find a row in a view.
  // Appending is therefore right only for an index higher than those already present, which holds
  // for a row just added at the end of the store.
  std::vector<std::uint32_t> view;  // store indexes, ascending
  long pos = 0;                     // index into view; -1 = BOF, view.size() = EOF
  bool afterDelete = false;         // the current row was deleted; the cursor sits at its slot
  bool filtered = false;
  Variant filter = Variant(static_cast<int>(adFilterNone));
  Fields fields;
  std::vector<int> visible;  // field index -> column index
  PendingEdit edit;
  std::shared_ptr<BackendConnection> lockHolder;  // transaction begun for pessimistic locking
  std::vector<std::string> warnings;
  // OpenForAppend: saved rows are let go.
  bool appendOnly = false;
  // OpenStream: the stream (declared after the backend it reads, so it goes first), whether it has
  // more rows, and how many rows the blocks before the current one held.
  std::shared_ptr<BackendConnection> streamBackend;
  std::unique_ptr<RowStream> stream;
  bool streamMore = false;
  long streamBase = 0;

  long Count() const { return static_cast<long>(view.size()); }
  bool Streaming() const { return stream != nullptr; }
  // Operations a forward-only stream cannot offer.
  void RequireRewindable() const {
    if (Streaming()) RaiseAdo(adErrFeatureNotAvailable, kSource, "the recordset is a forward-only stream");
  }
  static constexpr std::size_t kStreamBlock = 512;
  // Replaces the current block by the stream's next one; an empty block ends the stream.
  void NextBlock() {
    // Counts the outgoing block before it is replaced, so streamBase stays the number of rows
    // already passed. After a first block of 512 rows the base is 512, and the row at pos 0 of the
    // next block is row 513 of the stream.
    streamBase += Count();
    // Dropping the rows outright is possible because Clone refuses a stream, so no other view
    // holds indexes into this store.
    store->rows.clear();
    std::vector<std::vector<Variant>> block;
    block.reserve(kStreamBlock);
    // MoveNext asks for another block only while this flag is true. If the flag was true but no
    // rows were left, the block comes back empty, and Eof then reports the end because the view is
    // empty.
    streamMore = stream->Fetch(block, kStreamBlock);
    store->rows.resize(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
      store->rows[i].values = std::move(block[i]);
      // Pads short rows with Null, so that a column index is valid in every row.
      store->rows[i].values.resize(store->columns.size(), Variant::Null());
    }
    AllLiveRows();
    pos = 0;
    afterDelete = false;
  }

  void RequireOpen() const {
    if (state != adStateOpen) RaiseAdo(adErrObjectClosed, kSource);
  }
  void RequireUpdatable() const {
    RequireOpen();
    if (lockType == adLockReadOnly || lockType == adLockUnspecified)
      RaiseAdo(adErrFeatureNotAvailable, kSource);
  }
  // False at BOF, at EOF and on the slot of a deleted row. After a deletion pos may already point
  // at the following row, which must not pass for the current one until the cursor moves.
  bool HasCurrent() const { return !afterDelete && pos >= 0 && pos < Count(); }
  std::uint32_t CurrentRow() const {
    RequireOpen();
    if (!HasCurrent()) RaiseAdo(adErrNoCurrentRecord, kSource);
    return view[static_cast<std::size_t>(pos)];
  }
  bool Connected() const { return connection != nullptr && connection->State() == adStateOpen; }
  bool LocksForWrite() const { return lockType == adLockOptimistic || lockType == adLockPessimistic; }
  // Decides whether Update and Delete go to the database. That needs an optimistic or pessimistic
  // lock, an open connection, a known base table and a row key to address the row; batch locking
  // and a disconnected recordset change only the store.
  bool WriteThrough() const {
    return LocksForWrite() && Connected() && !store->baseTable.empty() && store->rowKeyColumn >= 0;
  }
  void RequireWritableTarget() const {
    // A recordset that should write to its open connection but lacks the table or the key raises
    // an error here. Without this check the change would stay in memory while looking saved.
    if (LocksForWrite() && Connected() && !WriteThrough()) {
      Raise(errnum::DbGeneric, kSource, "Insufficient base table information for updating or refreshing.");
    }
  }

  // Store index of the row a bookmark names (the index + 1, see Recordset::Bookmark); error 3001 for
  // anything else.
  std::uint32_t RowOfBookmark(const Variant& bookmark) const {
    RequireOpen();
    const bool number = bookmark.IsNumberType();
    const double n = number ? bookmark.ToDouble() : 0;
    // The comparisons are false for NaN, so that is refused too. The range is tested before the
    // cast to long below, which keeps the cast within what long can hold. Bookmark 3 gives index
    // 2; 0, 2.5 and a number above the row count raise the error.
    const bool inRange = number && n >= 1 && n <= static_cast<double>(store->rows.size());
    if (!inRange || n != static_cast<double>(static_cast<long>(n))) {
      RaiseAdo(adErrInvalidArgument, kSource, "not a bookmark of this recordset");
    }
    return static_cast<std::uint32_t>(n) - 1;
  }

  // The rows a fresh view may show. A row another recordset is still adding is in the store
  // already, but stays out until its Update clears pendingAdd.
  bool Live(const Row& r) const { return !r.discarded && !r.pendingAdd && r.status != adRecDeleted; }

  void AllLiveRows() {
    view.clear();
    view.reserve(store->rows.size());
    for (std::size_t i = 0; i < store->rows.size(); ++i) {
      if (Live(store->rows[i])) view.push_back(static_cast<std::uint32_t>(i));
    }
  }

  void Attach(std::shared_ptr<RowStore> s) {
    store = std::move(s);
    // The store keeps a plain pointer to this state, so Detach has to take it out before the state
    // is destroyed. The destructor sees to that by closing an open recordset.
    store->views.push_back(this);
    visible.clear();
    fields.fields_.clear();
    for (std::size_t c = 0; c < store->columns.size(); ++c) {
      if (!store->columns[c].hidden) visible.push_back(static_cast<int>(c));
    }
    fields.fields_.reserve(visible.size());
    for (std::size_t f = 0; f < visible.size(); ++f)
      fields.fields_.push_back(Field(self, static_cast<Long>(f)));
    AllLiveRows();
    pos = 0;
    afterDelete = false;
    filtered = false;
    filter = Variant(static_cast<int>(adFilterNone));
    // Opening starts without an edit or a filter, on the first live row. With no rows, pos 0
    // equals the count, which is EOF.
    edit = PendingEdit{};
    state = adStateOpen;
  }

  void Detach() {
    if (store) {
      auto& v = store->views;
      // The store may live on in clones. If the pointer stayed in the list, their next addition or
      // deletion would reach into a recordset that is closed or gone.
      v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    store.reset();
    view.clear();
    visible.clear();
    fields.fields_.clear();
    edit = PendingEdit{};
    state = adStateClosed;
  }

  // Ends the pessimistic lock: commits the transaction this recordset began.
  void ReleaseLock() {
    if (!lockHolder) return;
    // The holder is taken out of the state before the commit, so if Commit throws, the recordset
    // no longer counts as holding the lock and a later call does not try again.
    auto holder = std::move(lockHolder);
    lockHolder.reset();
    if (holder->TransactionAborted()) {
      holder->Rollback();  // undone by the server after a failure that was reported
    } else if (holder->InTransaction()) {
      // If the transaction was already ended elsewhere, neither branch applies and nothing is
      // sent.
      holder->Commit();
    }
  }

  int ColumnOf(Long fieldIndex) const {
    RequireOpen();
    // Field indexes count only visible columns. With four columns and a hidden one at index 2,
    // visible is 0, 1, 3, so field 2 is column 3 and field 3 does not exist.
    if (fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= visible.size())
      RaiseAdo(adErrItemNotFound, kSource);
    return visible[static_cast<std::size_t>(fieldIndex)];
  }

  // The values an edit of an existing row set, moved into the row.
  void ApplyChanges(std::vector<Variant>& values) {
    for (std::size_t c = 0; c < values.size() && c < edit.values.size(); ++c) {
      // Leaves the untouched columns alone, since their buffer slots are Empty and would wipe the
      // stored values. The values are moved out, so the edit cannot be used again afterwards.
      if (edit.changed[c]) values[c] = std::move(edit.values[c]);
    }
  }

  // Drops the row being added (CancelUpdate, Close).
  void DiscardAdd() {
    Row& r = store->rows[edit.row];
    // The row is flagged and normally stays in the store: erasing it would shift the indexes of
    // later rows, which views, edits and bookmarks of all recordsets on the store refer to.
    r.discarded = true;
    r.pendingAdd = false;
    const auto it = std::lower_bound(view.begin(), view.end(), edit.row);
    if (it != view.end() && *it == edit.row) view.erase(it);
    if (appendOnly && edit.row + 1 == store->rows.size()) store->rows.pop_back();
    // The limit covers a view that has become shorter since AddNew, for example through a deletion
    // made in a clone. With three rows and the cursor at 1, AddNew moves it to 3 and cancelling
    // brings it back to 1.
    pos = std::min(edit.positionBefore, Count());
    edit = PendingEdit{};
  }

  // Row deleted (or gone) through any recordset of the store: out of every view.
  void RemoveFromViews(std::uint32_t row) {
    for (RecordsetState* v : store->views) {
      const auto it = std::lower_bound(v->view.begin(), v->view.end(), row);
      // A view may lack the row, because of its filter for instance, and then its position must
      // not change.
      if (it == v->view.end() || *it != row) continue;
      const long at = static_cast<long>(it - v->view.begin());
      v->view.erase(it);
      if (at < v->pos) {
        // A row above the cursor has gone, so the same current row now sits one place earlier: at
        // pos 4, removing view index 1 makes it pos 3.
        --v->pos;
      } else if (at == v->pos) {
        // The cursor keeps its slot number, which now belongs to the next row, or to EOF if the
        // last row went. The flag stops that row from being read as current before MoveNext. A
        // pending edit of the removed row has nothing left to save into, so it is dropped.
        v->afterDelete = true;
        if (v->edit.active && v->edit.row == row) v->edit = PendingEdit{};
      }
    }
  }

  // A saved new row joins the views without a filter (the adding view has it already).
  void JoinViews(std::uint32_t row) {
    for (RecordsetState* v : store->views) {
      // A filtered view is not tested against the new row; it shows it only once a filter is set
      // again or cleared.
      if (v == this || v->filtered) continue;
      const auto it = std::lower_bound(v->view.begin(), v->view.end(), row);
      const long at = static_cast<long>(it - v->view.begin());
      v->view.insert(it, row);
      if (at <= v->pos) ++v->pos;  // the row the view was on stays current
    }
  }

  void Update();
  // Saves any pending edit before the cursor leaves the row. If saving fails, the error leaves
  // from here with the position and the edit unchanged. The new position is not checked, so
  // callers pass one between -1 and the row count.
  void MoveTo(long newPos) {
    Update();
    afterDelete = false;
    pos = newPos;
  }
};

// ----- Fields and Field -----

Long Fields::Count() const {
  return static_cast<Long>(fields_.size());
}

Field& Fields::Item(Long index) {
  if (index < 0 || static_cast<std::size_t>(index) >= fields_.size()) {
    RaiseAdo(adErrItemNotFound, "ADODB.Fields", "index " + std::to_string(index));
  }
  return fields_[static_cast<std::size_t>(index)];
}

Field* Fields::Find(std::string_view name) {
  for (Field& f : fields_) {
    // Names are compared without regard to case, and the first match wins, so a second column of
    // the same name can be reached only by index.
    if (EqualsNoCase(f.Name(), name)) return &f;
  }
  return nullptr;
}

Field& Fields::Item(std::string_view name) {
  if (Field* f = Find(name)) return *f;
  RaiseAdo(adErrItemNotFound, "ADODB.Fields", "'" + std::string(name) + "'");
}

const ColumnInfo& Field::Info() const {
  const RecordsetState& s = *owner_->s_;
  return s.store->columns[static_cast<std::size_t>(s.ColumnOf(index_))];
}
const std::string& Field::Name() const {
  return Info().name;
}
DataTypeEnum Field::Type() const {
  return Info().type;
}
Long Field::DefinedSize() const {
  return Info().definedSize;
}
Long Field::Attributes() const {
  return Info().attributes;
}
Long Field::Precision() const {
  return Info().precision;
}
Long Field::NumericScale() const {
  return Info().numericScale;
}

Variant Field::Value() const {
  return ValueRef();
}

const Variant& Field::ValueRef() const {
  const RecordsetState& s = *owner_->s_;
  const int col = s.ColumnOf(index_);
  const std::uint32_t row = s.CurrentRow();
  // The buffer is visible only through the recordset that owns the edit; a clone on the same row
  // falls through to the stored value. The returned reference points into the buffer or the row
  // and should not be kept past an Update, which moves edited values out of the buffer.
  if (s.edit.active && s.edit.row == row && s.edit.Holds(static_cast<std::size_t>(col))) {
    return s.edit.values[static_cast<std::size_t>(col)];
  }
  return s.store->rows[row].values[static_cast<std::size_t>(col)];
}

void Field::SetValue(const Variant& v) {
  Set(v, nullptr);
}

void Field::SetValue(Variant&& v) {
  Set(v, &v);
}

// Converts the value and puts it into the pending edit, starting one if none is active. Nothing
// reaches the store or the database before Update.
void Field::Set(const Variant& v, Variant* owned) {
  RecordsetState& s = *owner_->s_;
  const int col = s.ColumnOf(index_);
  s.RequireUpdatable();
  const std::uint32_t row = s.CurrentRow();
  const ColumnInfo& column = s.store->columns[static_cast<std::size_t>(col)];
  // A text given for a text column needs no conversion: when the caller hands it over (owned) it is
  // stored as it is, without a copy.
  Variant converted = owned != nullptr && v.IsString() && IsTextType(column.type)
                          ? std::move(*owned)
                          : ConvertToColumnType(column, v);
  // The conversion has succeeded by now, so a value that does not fit the column raises its error
  // without starting an edit.
  if (!s.edit.active) {
    s.edit.active = true;
    s.edit.adding = false;
    s.edit.row = row;
    // Empty placeholders keep buffer and row on the same column indexes, while the changed flags
    // tell which of them count.
    s.edit.values.assign(s.store->rows[row].values.size(), Variant());
    s.edit.changed.assign(s.edit.values.size(), false);
  }
  s.edit.values[static_cast<std::size_t>(col)] = std::move(converted);
  s.edit.changed[static_cast<std::size_t>(col)] = true;
}

Variant Field::OriginalValue() const {
  const RecordsetState& s = *owner_->s_;
  const int col = s.ColumnOf(index_);
  const Row& r = s.store->rows[s.CurrentRow()];
  // Ignores the pending edit. Without a saved copy, because the row is unmodified or originals are
  // not kept, the stored value is the answer.
  return r.original ? (*r.original)[static_cast<std::size_t>(col)] : r.values[static_cast<std::size_t>(col)];
}

Long Field::ActualSize() const {
  const Variant v = Value();
  // Null and Empty have size 0, bytes and text their actual length; any other type reports its
  // defined size.
  if (v.IsNull() || v.IsEmpty()) return 0;
  if (v.IsBytes()) return static_cast<Long>(v.AsBytes().size());
  if (v.IsString()) return Len(v.Str());
  return DefinedSize();
}

// ----- Recordset -----

Recordset::Recordset() : s_(std::make_unique<RecordsetState>()) {
  s_->self = this;
}

RecordsetPtr Recordset::Create() {
  return RecordsetPtr(new Recordset());
}

Recordset::~Recordset() {
  try {
    // Closing may commit the lock's transaction and so can throw, which a destructor must not let
    // out.
    if (s_->state == adStateOpen) Close();
  } catch (...) {
    // A destructor cannot report; the lock's transaction is the backend's to end.
  }
}

CursorLocationEnum Recordset::CursorLocation() const {
  return s_->cursorLocation;
}
void Recordset::SetCursorLocation(CursorLocationEnum v) {
  s_->cursorLocation = v;
}
CursorTypeEnum Recordset::CursorType() const {
  return s_->cursorType;
}
void Recordset::SetCursorType(CursorTypeEnum v) {
  s_->cursorType = v;
}
LockTypeEnum Recordset::LockType() const {
  return s_->lockType;
}
void Recordset::SetLockType(LockTypeEnum v) {
  if (s_->state == adStateOpen) RaiseAdo(adErrObjectOpen, kSource);
  s_->lockType = v;
  // Records whether the caller chose a lock type. If not, Open falls back to read-only, and
  // loading XML lets the file decide.
  s_->lockTypeSet = v != adLockUnspecified;
}
const std::string& Recordset::Source() const {
  return s_->source;
}
void Recordset::SetSource(std::string source) {
  if (s_->state == adStateOpen) RaiseAdo(adErrObjectOpen, kSource);
  s_->source = std::move(source);
}
ConnectionPtr Recordset::ActiveConnection() const {
  return s_->connection;
}

void Recordset::SetActiveConnection(ConnectionPtr c) {
  // Runs while the recordset stays open on its rows. Later updates find no connection, so
  // WriteThrough is false and they change only the store.
  if (s_->state == adStateOpen && !c) s_->ReleaseLock();  // disconnected: the lock has no purpose left
  s_->connection = std::move(c);
}

const std::vector<std::string>& Recordset::Warnings() const {
  return s_->warnings;
}

namespace {

std::string BracketName(std::string_view name) {
  // A name that already starts with a bracket is taken as quoted. Otherwise closing brackets are
  // doubled, so a]b becomes [a]]b].
  if (!name.empty() && name.front() == '[') return std::string(name);
  return fmt::format("[{}]", ReplaceAll(name, "]", "]]"));
}

// The file's bytes, read with the system's own calls into memory of their own (see FileBytes).
xmlpersist::FileBytes ReadWholeFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    Raise(errnum::AdoFileNotFound, kSource, "The file '" + path + "' could not be found.");
  }
  if (std::filesystem::is_directory(status)) {
    Raise(errnum::PathFileAccess, kSource, "'" + path + "' is a folder, not a persisted recordset file.");
  }
  const auto size = std::filesystem::file_size(path, ec);
  // The size is meaningless when file_size failed, hence the test of ec first. The limit is tested
  // again while reading, because the file may grow or its size may be unknown.
  if (!ec && size > xmlpersist::kMaxFileBytes) {
    Raise(errnum::XmlLoadFailed, kSource,
          "Cannot load '" + path + "': the file has " + std::to_string(size) + " bytes, more than the " +
              std::to_string(xmlpersist::kMaxFileBytes) + " accepted.");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Raise(errnum::PermissionDenied, kSource, "The file '" + path + "' cannot be read.");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // One byte more than the size, so that a file that grew meanwhile is noticed.
  xmlpersist::FileBytes bytes(ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    // For a file of 100 bytes the capacity is 101, so the first read normally leaves a byte free
    // and the next one returns 0 for the end. Only a file that grew, or one of unknown size, fills
    // the buffer and makes it double.
    if (have == bytes.Capacity()) {
      xmlpersist::FileBytes larger(bytes.Capacity() * 2);
      std::memcpy(larger.Data(), bytes.Data(), have);
      bytes = std::move(larger);
    }
    const ssize_t n = ::read(fd, bytes.Data() + have, bytes.Capacity() - have);
    if (n < 0) {
      // A signal interrupted the call before any data was read, so the read is simply repeated.
      if (errno == EINTR) continue;
      Raise(errnum::PathFileAccess, kSource, "The file '" + path + "' cannot be read.");
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > xmlpersist::kMaxFileBytes) {
      Raise(errnum::XmlLoadFailed, kSource, "Cannot load '" + path + "': the file is larger than accepted.");
    }
  }
  bytes.SetSize(have);
  return bytes;
}

}  // namespace

template <class Bytes>
static void OpenFromXmlBytes(RecordsetState& s, Bytes bytes, std::string sourceName);

// Opens from a statement, a table name or, without a connection, a file path. Arguments left empty
// or unspecified fall back to the values set earlier through the properties.
void Recordset::Open(std::string_view source, ConnectionPtr connection, CursorTypeEnum cursorType,
                     LockTypeEnum lockType, Long options) {
  RecordsetState& s = *s_;
  if (s.state == adStateOpen) RaiseAdo(adErrObjectOpen, kSource);
  std::string src = source.empty() ? s.source : std::string(source);
  ConnectionPtr conn = connection ? std::move(connection) : s.connection;
  if (cursorType != adOpenUnspecified) s.cursorType = cursorType;
  if (lockType != adLockUnspecified) {
    s.lockType = lockType;
    s.lockTypeSet = true;
  }
  if (src.empty()) RaiseAdo(adErrInvalidArgument, kSource, "no source to open");

  if (!conn) {
    // With no connection given or set earlier, the source is the path of a persisted XML file.
    OpenFromXmlBytes(s, ReadWholeFile(src), src);
    return;
  }
  if (conn->State() != adStateOpen) RaiseAdo(adErrInvalidConnection, kSource);
  const LockTypeEnum lock = s.lockTypeSet ? s.lockType : adLockReadOnly;
  // The row key is requested only for the lock types that write back through it.
  const bool withKey = lock == adLockOptimistic || lock == adLockPessimistic;
  const std::shared_ptr<BackendConnection> backend = conn->BackendPtr();
  std::string sql = src;
  // The test for -1 is needed because that value, meaning unspecified, has every bit set and would
  // otherwise match the table flags.
  if (options != -1 && (options & (adCmdTable | adCmdTableDirect)) != 0)
    sql = "SELECT * FROM " + BracketName(src);

  // Pessimistic: the write lock is taken before the rows are read, so that reading and writing back
  // (a counter, say) cannot interleave with another connection.
  bool began = false;
  // A transaction the caller already has open is used as it is. Only one begun here is rolled back
  // on failure, committed when there are no rows, or handed to lockHolder to be ended by
  // ReleaseLock.
  if (lock == adLockPessimistic && !backend->InTransaction()) {
    backend->BeginTransaction(true);
    began = true;
  }
  std::optional<ResultSet> result;
  try {
    result = backend->Execute(sql, nullptr, conn->CommandTimeout(), withKey);
  } catch (...) {
    if (began) {
      try {
        backend->Rollback();
      } catch (...) {
        // The statement's error is the one to report.
      }
    }
    throw;
  }
  if (!result) {  // a statement without rows leaves the recordset closed
    if (began) backend->Commit();
    s.source = src;
    s.connection = conn;
    return;
  }
  OpenFromResult(std::move(*result), conn, lock, src);
  if (began) s.lockHolder = backend;
}

void Recordset::OpenFromResult(ResultSet result, ConnectionPtr connection, LockTypeEnum lockType,
                               std::string source) {
  RecordsetState& s = *s_;
  if (s.state == adStateOpen) RaiseAdo(adErrObjectOpen, kSource);
  auto store = std::make_shared<RowStore>();
  store->columns = std::move(result.columns);
  store->baseTable = std::move(result.baseTable);
  store->rowKeyColumn = result.rowKeyColumn;
  // A key index beyond the columns counts as no key, which turns write-through off. A valid key
  // column is hidden from Fields but stays in the rows, where Update and Delete read it.
  if (store->rowKeyColumn >= static_cast<int>(store->columns.size())) store->rowKeyColumn = -1;
  if (store->rowKeyColumn >= 0) store->columns[static_cast<std::size_t>(store->rowKeyColumn)].hidden = true;
  store->rows.resize(result.rows.size());
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    store->rows[i].values = std::move(result.rows[i]);
    store->rows[i].values.resize(store->columns.size(), Variant::Null());
  }
  s.lockType = lockType == adLockUnspecified ? adLockReadOnly : lockType;
  s.connection = std::move(connection);
  s.source = std::move(source);
  s.cursorLocation = adUseClient;
  s.warnings.clear();
  s.Attach(std::move(store));
}

void Recordset::OpenStream(std::string_view sql, ConnectionPtr connection) {
  RecordsetState& s = *s_;
  if (s.state == adStateOpen) RaiseAdo(adErrObjectOpen, kSource);
  if (sql.empty()) RaiseAdo(adErrInvalidArgument, kSource, "no source to open");
  if (!connection || connection->State() != adStateOpen) RaiseAdo(adErrInvalidConnection, kSource);
  std::shared_ptr<BackendConnection> backend = connection->BackendPtr();
  // The stream is opened before the recordset is touched, so a statement that fails leaves it
  // closed.
  std::unique_ptr<RowStream> stream = backend->OpenStream(std::string(sql), connection->CommandTimeout());
  ResultSet first;
  first.columns = stream->Columns();
  // Opens with the columns and no rows, and NextBlock brings the first block. The cursor settings
  // follow this call because OpenFromResult sets a client-side location.
  OpenFromResult(std::move(first), std::move(connection), adLockReadOnly, std::string(sql));
  s.cursorLocation = adUseServer;
  s.cursorType = adOpenForwardOnly;
  s.streamBackend = std::move(backend);
  s.stream = std::move(stream);
  s.streamMore = true;
  s.streamBase = 0;
  s.NextBlock();
}

void Recordset::OpenForAppend(std::string_view sql, ConnectionPtr connection) {
  RecordsetState& s = *s_;
  if (s.state == adStateOpen) RaiseAdo(adErrObjectOpen, kSource);
  if (sql.empty()) RaiseAdo(adErrInvalidArgument, kSource, "no source to open");
  if (!connection || connection->State() != adStateOpen) RaiseAdo(adErrInvalidConnection, kSource);
  ResultSet described = connection->Backend().Describe(std::string(sql), connection->CommandTimeout(), true);
  // Only the columns, base table and key are wanted. The store starts empty and each saved row is
  // removed again, so memory use does not grow with the number of rows appended.
  described.rows.clear();
  OpenFromResult(std::move(described), std::move(connection), adLockOptimistic, std::string(sql));
  s.cursorType = adOpenStatic;
  s.appendOnly = true;
}

void Recordset::OpenFromXmlText(std::string_view xml, std::string sourceName) {
  OpenFromXmlBytes(*s_, std::string(xml), std::move(sourceName));
}

// The file's bytes are handed to the reader as they are (it parses them in place).
template <class Bytes>
static void OpenFromXmlBytes(RecordsetState& s, Bytes bytes, std::string sourceName) {
  if (s.state == adStateOpen) RaiseAdo(adErrObjectOpen, kSource);
  auto store = std::make_shared<RowStore>();
  std::vector<std::string> warnings;
  // Loads into a new store, so a malformed file raises its error before this recordset has
  // changed.
  xmlpersist::Load(std::move(bytes), sourceName.empty() ? std::string("(XML text)") : sourceName, *store,
                   warnings);
  // Without an explicit lock type the file decides, as the persistence provider does: an updatable
  // file opens for batch (in-memory) changes, any other read-only.
  if (!s.lockTypeSet) s.lockType = store->fileUpdatable ? adLockBatchOptimistic : adLockReadOnly;
  s.connection = nullptr;
  s.source = std::move(sourceName);
  s.cursorLocation = adUseClient;
  s.warnings = std::move(warnings);
  s.Attach(std::move(store));
}

void Recordset::Close() {
  RecordsetState& s = *s_;
  s.RequireOpen();
  // A pending edit is dropped: only Update saves.
  if (s.edit.active && s.edit.adding) s.DiscardAdd();
  s.edit = PendingEdit{};
  s.Detach();
  s.filtered = false;
  s.filter = Variant(static_cast<int>(adFilterNone));
  s.ReleaseLock();
  // The stream reads from its backend, so it is released first.
  s.stream.reset();
  s.streamBackend.reset();
  s.streamMore = false;
  s.streamBase = 0;
  s.appendOnly = false;
}

ObjectStateEnum Recordset::State() const {
  return s_->state;
}

bool Recordset::Bof() const {
  s_->RequireOpen();
  // Once a block has been passed there are rows before the current one, even if the new block is
  // empty, so the stream cannot be at BOF.
  if (s_->Streaming() && s_->streamBase > 0) return false;
  return s_->view.empty() || s_->pos < 0;
}

bool Recordset::Eof() const {
  s_->RequireOpen();
  return s_->view.empty() || s_->pos >= s_->Count();
}

void Recordset::MoveFirst() {
  s_->RequireOpen();
  // Within its first block a stream can still go back to the start, because those rows are in
  // memory.
  if (s_->Streaming() && s_->streamBase > 0) s_->RequireRewindable();
  s_->MoveTo(0);
}

void Recordset::MoveLast() {
  s_->RequireOpen();
  s_->RequireRewindable();
  // Saving comes before counting, because Update can change the view: an append-only recordset
  // drops the row it has just saved.
  s_->Update();
  s_->MoveTo(s_->view.empty() ? 0 : s_->Count() - 1);
}

void Recordset::MoveNext() {
  RecordsetState& s = *s_;
  s.RequireOpen();
  if (s.afterDelete) {  // the slot of the deleted row already holds the next one
    // With rows A, B, C and B deleted at pos 1, the view is A, C and pos 1 is already C. Advancing
    // as usual would skip it, so only the flag is cleared.
    s.MoveTo(s.pos);
    return;
  }
  if (Eof()) RaiseAdo(adErrNoCurrentRecord, kSource);
  // At the last row of a block the next block replaces it: with 512 rows this happens at pos 511.
  // No edit needs saving here, since a stream is read-only.
  if (s.Streaming() && s.pos + 1 >= s.Count() && s.streamMore) {
    s.NextBlock();
    return;
  }
  s.MoveTo(s.pos + 1);
}

void Recordset::MovePrevious() {
  RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  // After a deletion the check is skipped, so deleting the first row and stepping back leads to
  // BOF instead of an error.
  if (!s.afterDelete && Bof()) RaiseAdo(adErrNoCurrentRecord, kSource);
  s.MoveTo(s.pos - 1);
}

Long Recordset::RecordCount() const {
  s_->RequireOpen();
  // The total of a stream is unknown until it has been read to its end.
  if (s_->Streaming()) return -1;
  return static_cast<Long>(s_->view.size());
}

Long Recordset::AbsolutePosition() const {
  const RecordsetState& s = *s_;
  s.RequireOpen();
  if (s.Streaming() && s.streamBase > 0) {
    // Positions count from 1 over the whole stream: with 512 rows passed and pos 0, the answer is
    // 513.
    return s.pos >= s.Count() ? adPosEOF : static_cast<Long>(s.streamBase + s.pos + 1);
  }
  if (s.view.empty()) return adPosUnknown;
  if (s.pos < 0) return adPosBOF;
  if (s.pos >= s.Count()) return adPosEOF;
  return static_cast<Long>(s.pos + 1);
}

void Recordset::SetAbsolutePosition(Long position) {
  RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  if (position < 1 || position > s.Count()) RaiseAdo(adErrInvalidArgument, kSource, "AbsolutePosition");
  s.MoveTo(position - 1);
}

Long Recordset::Status() const {
  const RecordsetState& s = *s_;
  return s.store->rows[s.CurrentRow()].status;
}

EditModeEnum Recordset::EditMode() const {
  const RecordsetState& s = *s_;
  s.RequireOpen();
  if (s.edit.active) return s.edit.adding ? adEditAdd : adEditInProgress;
  // The deleted state lasts until the cursor moves.
  return s.afterDelete ? adEditDelete : adEditNone;
}

Fields& Recordset::GetFields() {
  return s_->fields;
}

void Recordset::AddNew() {
  RecordsetState& s = *s_;
  s.RequireUpdatable();
  // Saves an earlier pending edit first, as there is only one buffer. If that fails, no new row
  // has been started.
  s.Update();
  RowStore& store = *s.store;
  const auto index = static_cast<std::uint32_t>(store.rows.size());
  Row row;
  row.values.assign(store.columns.size(), Variant::Null());
  row.status = adRecNew;
  // Keeps the row out of other views, out of filters and out of saved XML until Update. Its place
  // in the store is taken now, so its index is known from the start.
  row.pendingAdd = true;
  store.rows.push_back(std::move(row));
  s.edit.active = true;
  s.edit.adding = true;
  s.edit.row = index;
  s.edit.values = store.rows.back().values;
  s.edit.changed.assign(store.columns.size(), false);
  s.edit.positionBefore = s.afterDelete ? s.pos : std::clamp(s.pos, -1L, s.Count());
  // The new index is the highest in the store, so appending keeps the view ascending, even if the
  // recordset is filtered.
  s.view.push_back(index);
  s.pos = s.Count() - 1;
  s.afterDelete = false;
}

namespace {

// The field named or numbered by a list element.
Field& FieldOf(Fields& fields, const Variant& key) {
  if (key.IsString()) return fields.Item(key.Str());
  if (key.IsNumberType()) return fields.Item(key.ToLong());
  RaiseAdo(adErrInvalidArgument, kSource, "a field must be given by name or index");
}

void AssignFields(Recordset& rs, const List& names, const List& values) {
  if (names.size() != values.size()) {
    RaiseAdo(adErrInvalidArgument, kSource, "the lists of fields and values differ in length");
  }
  for (std::size_t i = 0; i < names.size(); ++i) FieldOf(rs.GetFields(), names[i]).SetValue(values[i]);
}

}  // namespace

void Recordset::AddNew(const List& fieldNames, const List& values) {
  // Checked before the row is started, so that lists of different length leave no half-added row
  // behind. An error in a later step does leave the row pending, for CancelUpdate to drop.
  if (fieldNames.size() != values.size()) {
    RaiseAdo(adErrInvalidArgument, kSource, "the lists of fields and values differ in length");
  }
  AddNew();
  AssignFields(*this, fieldNames, values);
  Update();
}

// Saves the pending edit and does nothing without one. When writing through, the database is
// changed first and the row only after that succeeded; otherwise the change stays in the store,
// marked by the row's status.
void RecordsetState::Update() {
  if (!edit.active) return;
  RowStore& st = *store;
  Row& r = st.rows[edit.row];
  if (WriteThrough()) {
    BackendConnection& backend = connection->Backend();
    std::vector<std::string> names;
    std::vector<Variant> values;
    for (std::size_t c = 0; c < st.columns.size(); ++c) {
      const ColumnInfo& col = st.columns[c];
      // Only values that were set are sent, so for a new row the database fills in the other
      // columns itself. Hidden, row version and key columns are never sent.
      if (!edit.changed[c] || col.hidden || (col.attributes & adFldRowVersion) != 0) continue;
      if (static_cast<int>(c) == st.rowKeyColumn) continue;
      // The base column name is preferred because the result may show the column under an alias.
      names.push_back(col.baseColumn.empty() ? col.name : col.baseColumn);
      values.push_back(edit.values[c]);
    }
    const std::size_t key = static_cast<std::size_t>(st.rowKeyColumn);
    // On failure the error propagates and the edit stays pending, so CancelUpdate can drop it.
    if (edit.adding) {
      // InsertRow returns the key of the new row, by which later updates and deletions address it.
      // The buffer is moved into the row only afterwards, so a failed insert leaves it complete.
      edit.values[key] = backend.InsertRow(st.baseTable, names, values);
      r.values = std::move(edit.values);
    } else {
      // The row is addressed by its stored key. With no column to send, no statement is issued.
      if (!names.empty()) backend.UpdateRow(st.baseTable, r.values[key], names, values);
      ApplyChanges(r.values);
    }
    r.original.reset();
    r.status = adRecUnmodified;
  } else {
    RequireWritableTarget();
    // The original is taken only when an unmodified row changes for the first time: going from 5
    // to 6 and then to 7 keeps 5. A row still marked as new keeps that status, since there is no
    // earlier state to return to.
    if (!edit.adding && r.status == adRecUnmodified) {
      if (st.keepOriginals) r.original = std::make_unique<std::vector<Variant>>(r.values);
      r.status = adRecModified;
    }
    if (edit.adding) {
      r.values = std::move(edit.values);
    } else {
      // The changed values go into the row's own storage: the row stays where it was read (the
      // original values, when kept, are the copy), so that the rows keep their order in memory.
      ApplyChanges(r.values);
    }
  }
  const bool added = edit.adding;
  r.pendingAdd = false;
  // The index is copied because Reset clears it, and both the append-only branch and JoinViews
  // still need it.
  const std::uint32_t row = edit.row;
  edit.Reset();
  if (added && appendOnly) {
    // Written: the row is let go, and the recordset is at EOF again.
    if (row + 1 == st.rows.size()) st.rows.pop_back();
    const auto it = std::lower_bound(view.begin(), view.end(), row);
    if (it != view.end() && *it == row) view.erase(it);
    pos = Count();
    return;
  }
  if (added) JoinViews(row);
}

void Recordset::Update() {
  s_->RequireOpen();
  // Calling Update with nothing pending is allowed on a read-only recordset.
  if (s_->edit.active) s_->RequireUpdatable();
  s_->Update();
}

void Recordset::Update(const List& fieldNames, const List& values) {
  s_->RequireUpdatable();
  AssignFields(*this, fieldNames, values);
  Update();
}

void Recordset::CancelUpdate() {
  RecordsetState& s = *s_;
  s.RequireOpen();
  if (!s.edit.active) return;
  if (s.edit.adding) {
    s.DiscardAdd();
  } else {
    s.edit = PendingEdit{};
  }
}

void Recordset::Delete() {
  RecordsetState& s = *s_;
  s.RequireUpdatable();
  if (s.edit.active && s.edit.adding) {  // deleting the row being added drops it
    s.DiscardAdd();
    return;
  }
  const std::uint32_t index = s.CurrentRow();
  Row& r = s.store->rows[index];
  if (s.WriteThrough()) {
    s.connection->Backend().DeleteRow(s.store->baseTable,
                                      r.values[static_cast<std::size_t>(s.store->rowKeyColumn)]);
    // The row is gone from the database too, so no pending deletion is recorded, unlike below.
    r.discarded = true;
  } else {
    s.RequireWritableTarget();
    if (r.status == adRecNew) {
      r.discarded = true;  // never existed outside this recordset
    } else {
      if (!r.original && s.store->keepOriginals)
        r.original = std::make_unique<std::vector<Variant>>(r.values);
      // A row that existed before is kept as deleted rather than discarded, so that an unfiltered
      // SaveToXmlText still writes the pending deletion.
      r.status = adRecDeleted;
    }
  }
  s.edit = PendingEdit{};
  // Covers this recordset as well, which ends up with afterDelete set.
  s.RemoveFromViews(index);
}

void Recordset::KeepOriginalValues(bool keep) {
  RecordsetState& s = *s_;
  s.RequireOpen();
  s.store->keepOriginals = keep;
}

RecordsetPtr Recordset::Clone(LockTypeEnum lockType) {
  RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  // A clone may be stricter than the recordset it comes from, but not ask for a different way of
  // writing.
  if (lockType != adLockUnspecified && lockType != adLockReadOnly && lockType != s.lockType) {
    RaiseAdo(adErrInvalidArgument, kSource, "a clone takes the original's lock type or read-only");
  }
  RecordsetPtr clone = Create();
  RecordsetState& c = *clone->s_;
  c.cursorLocation = s.cursorLocation;
  c.cursorType = s.cursorType;
  c.lockType = lockType == adLockUnspecified ? s.lockType : lockType;
  c.lockTypeSet = true;
  c.source = s.source;
  c.connection = s.connection;
  // Shares the rows themselves. The clone starts on the first live row without the filter, and
  // does not take over the pessimistic lock, which ends with the recordset that holds it.
  c.Attach(s.store);
  return clone;
}

const Variant& Recordset::Filter() const {
  return s_->filter;
}

Variant Recordset::Bookmark() const {
  // Bookmarks are the store index plus 1, so they are the same in every clone and do not depend on
  // filter or position.
  return Variant(static_cast<int>(s_->CurrentRow()) + 1);
}

void Recordset::SetBookmark(const Variant& bookmark) {
  RecordsetState& s = *s_;
  s.RequireOpen();
  const std::uint32_t row = s.RowOfBookmark(bookmark);
  const auto it = std::lower_bound(s.view.begin(), s.view.end(), row);
  if (it == s.view.end() || *it != row) {
    RaiseAdo(adErrInvalidArgument, kSource, "the bookmark's row is not in the view");
  }
  s.MoveTo(static_cast<long>(it - s.view.begin()));
}

// Rebuilds the view from a criteria text, a list of bookmarks or a clearing value. Criteria are
// tested once against the stored rows; later edits do not make a row appear or vanish until a
// filter is set again.
void Recordset::SetFilter(const Variant& criteria) {
  RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  bool clear = criteria.IsEmpty() || criteria.IsNull();
  // A list of bookmarks shows exactly the rows they name, in row order, each once.
  const bool bookmarks = criteria.IsList();
  std::vector<std::uint32_t> rowsNamed;
  if (bookmarks) {
    rowsNamed.reserve(criteria.AsList().size());
    for (const Variant& b : criteria.AsList()) rowsNamed.push_back(s.RowOfBookmark(b));
    // Sorting gives the ascending order a view needs, and duplicates go: bookmarks 5, 2, 5 become
    // indexes 1, 4.
    std::sort(rowsNamed.begin(), rowsNamed.end());
    rowsNamed.erase(std::unique(rowsNamed.begin(), rowsNamed.end()), rowsNamed.end());
  } else if (criteria.IsNumberType()) {
    // The only number accepted is 0, adFilterNone, which clears the filter.
    if (criteria.ToDouble() != 0) RaiseAdo(adErrInvalidArgument, kSource, "filter constant not supported");
    clear = true;
  } else if (criteria.IsString()) {
    clear = clear || Trim(criteria.Str()).empty();
  } else if (!clear) {
    RaiseAdo(adErrInvalidArgument, kSource, "a filter is a criteria text");
  }
  std::optional<RowFilter> parsed;
  // Parse before changing anything.
  if (!clear && !bookmarks) parsed.emplace(criteria.Str(), s.store->columns);
  // A pending edit is saved before the rows are tested, so its values count. If that fails, the
  // old filter and view remain in force.
  s.Update();
  if (bookmarks) {
    // Tested after the save above; a bookmark may still name a row that has since been deleted,
    // and such rows are left out without an error.
    std::erase_if(rowsNamed, [&](std::uint32_t row) { return !s.Live(s.store->rows[row]); });
    s.view = std::move(rowsNamed);
    s.filtered = true;
    s.filter = criteria;
  } else if (clear) {
    s.AllLiveRows();
    s.filtered = false;
    s.filter = Variant(static_cast<int>(adFilterNone));
  } else {
    s.view.clear();
    const auto& rows = s.store->rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (s.Live(rows[i]) && parsed->Matches(rows[i].values)) s.view.push_back(static_cast<std::uint32_t>(i));
    }
    s.filtered = true;
    s.filter = criteria;
  }
  s.pos = 0;
  s.afterDelete = false;
}

namespace {

void AppendValueText(std::string& out, const Variant& v) {
  if (v.IsBytes()) {
    const Bytes& b = v.AsBytes();
    AppendHex(out, b.data(), b.size());
  } else {
    out += v.ToStr();
  }
}

}  // namespace

std::string Recordset::GetString(StringFormatEnum format, Long numRows, std::string_view colDelim,
                                 std::string_view rowDelim, std::string_view nullExpr) {
  RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  if (format != adClipString) RaiseAdo(adErrInvalidArgument, kSource, "GetString supports adClipString only");
  // Needed because the text is taken from the stored rows, where a pending edit would be missing.
  s.Update();
  if (!s.HasCurrent()) RaiseAdo(adErrNoCurrentRecord, kSource);
  std::string out;
  long taken = 0;
  // Reads from the current row on, and a negative numRows takes all the rest. The cursor ends
  // behind the last row taken, so repeated calls return the rows in portions.
  while (s.pos < s.Count() && (numRows < 0 || taken < numRows)) {
    const Row& r = s.store->rows[s.view[static_cast<std::size_t>(s.pos)]];
    for (std::size_t f = 0; f < s.visible.size(); ++f) {
      if (f > 0) out += colDelim;
      const Variant& v = r.values[static_cast<std::size_t>(s.visible[f])];
      if (v.IsNull() || v.IsEmpty()) {
        out += nullExpr;
      } else {
        AppendValueText(out, v);
      }
    }
    // The last row gets its delimiter too: rows (1, Null) and (2, x) with the delimiters comma and
    // semicolon and a dash for Null give "1,-;2,x;".
    out += rowDelim;
    ++s.pos;
    ++taken;
  }
  return out;
}

void Recordset::Save(const std::string& path, PersistFormatEnum format) {
  if (format != adPersistXML) RaiseAdo(adErrInvalidArgument, kSource, "only adPersistXML can be saved");
  // The text is built before any file is touched, so an error in producing it leaves nothing on
  // disk.
  const std::string text = SaveToXmlText();
  // Written beside the target and renamed over it, so a failed save leaves the old file whole.
  const std::string temp = path + ".tmp-save";
  // Removes the temporary file after a failure (unless the disk's fault seam refuses that too).
  const auto removeTemp = [&temp] {
    if (diskfaults::Before(diskfaults::Effect::Remove, temp) == 0) std::remove(temp.c_str());
  };
  {
    errno = diskfaults::Before(diskfaults::Effect::Create, temp);
    std::ofstream out;
    if (errno == 0) out.open(temp, std::ios::binary | std::ios::trunc);
    // The system's cause, when it gave one ("Permission denied", "No space left on device").
    const auto cause = [] { return errno != 0 ? ": " + SystemErrorText(errno) : std::string(); };
    if (!out) Raise(errnum::PathFileAccess, kSource, "Cannot write the file '" + path + "'" + cause() + ".");
    if (const int refused = diskfaults::Before(diskfaults::Effect::Write, temp)) {
      errno = refused;
      out.setstate(std::ios::badbit);
    } else {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Closing writes out what the stream still buffers, so a full disk may show up only here; the
    // state is therefore tested after it.
    out.close();
    if (!out) {
      // The cause is read before the cleanup, which makes system calls of its own that can change
      // errno.
      const std::string why = cause();
      removeTemp();
      Raise(errnum::PathFileAccess, kSource, "Cannot write the file '" + path + "'" + why + ".");
    }
  }
  std::error_code ec;
  if (const int refused = diskfaults::Before(diskfaults::Effect::Rename, path)) {
    ec.assign(refused, std::generic_category());
  } else {
    std::filesystem::rename(temp, path, ec);
  }
  if (ec) {
    removeTemp();
    Raise(errnum::PathFileAccess, kSource, "Cannot replace the file '" + path + "': " + ec.message());
  }
}

std::string Recordset::SaveToXmlText() const {
  const RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  std::vector<std::uint32_t> rows;
  bool pending = false;
  if (s.filtered) {  // only the rows the filter shows, as ADO saves them
    for (std::uint32_t i : s.view) {
      if (!s.store->rows[i].pendingAdd) rows.push_back(i);
    }
  } else {
    for (std::size_t i = 0; i < s.store->rows.size(); ++i) {
      const Row& r = s.store->rows[i];
      // Deleted rows are included, unlike in a view, so that pending deletions survive a save and
      // a reload. A pending edit is not saved here, as only stored values are written.
      if (!r.discarded && !r.pendingAdd) rows.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // One row with unsaved changes is enough to mark the output as updatable, even for a read-only
  // recordset.
  for (std::uint32_t i : rows) pending = pending || s.store->rows[i].status != adRecUnmodified;
  const bool updatable = pending || (s.lockType != adLockReadOnly && s.lockType != adLockUnspecified);
  return xmlpersist::Save(*s.store, rows, updatable);
}

namespace {
// The rows of a snapshot: those of the current view (a row being added is not saved yet).
std::vector<std::uint32_t> SnapshotRows(const RecordsetState& s) {
  std::vector<std::uint32_t> rows;
  rows.reserve(s.view.size());
  for (std::uint32_t i : s.view) {
    if (!s.store->rows[i].pendingAdd) rows.push_back(i);
  }
  return rows;
}
}  // namespace

std::string Recordset::SaveSnapshotToXmlText() const {
  const RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  const bool updatable = s.lockType != adLockReadOnly && s.lockType != adLockUnspecified;
  // Unlike SaveToXmlText this writes just the rows in the view, so deleted rows do not appear and
  // pending changes do not affect the updatable flag.
  return xmlpersist::Save(*s.store, SnapshotRows(s), updatable, true);
}

struct XmlSnapshotWriter::State {
  std::unique_ptr<xmlpersist::StreamWriter> writer;
};

// Takes the columns, the row key and the updatable flag from one open recordset; the rows follow
// through AddRows, from one or several recordsets, and Finish ends the document.
XmlSnapshotWriter::XmlSnapshotWriter(const Recordset& schema, std::function<void(std::string_view)> sink)
    : s_(std::make_unique<State>()) {
  const RecordsetState& s = *schema.s_;
  s.RequireOpen();
  const bool updatable = s.lockType != adLockReadOnly && s.lockType != adLockUnspecified;
  s_->writer = std::make_unique<xmlpersist::StreamWriter>(s.store->columns, s.store->rowKeyColumn, updatable,
                                                          std::move(sink));
}

XmlSnapshotWriter::~XmlSnapshotWriter() = default;

void XmlSnapshotWriter::AddRows(const Recordset& rs) {
  const RecordsetState& s = *rs.s_;
  s.RequireOpen();
  s.RequireRewindable();
  // Row indexes belong to the store of the given recordset, so both are passed together.
  s_->writer->Add(*s.store, SnapshotRows(s));
}

void XmlSnapshotWriter::Finish() {
  s_->writer->Finish();
}

void Recordset::SaveSnapshotToXml(const std::function<void(std::string_view)>& sink) const {
  const RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  const bool updatable = s.lockType != adLockReadOnly && s.lockType != adLockUnspecified;
  xmlpersist::Save(*s.store, SnapshotRows(s), updatable, true, sink);
}

void Recordset::SaveSnapshotToXml(const std::function<void(std::string_view)>& sink,
                                  const std::function<void(std::size_t, std::size_t)>& beforeRows) {
  const RecordsetState& s = *s_;
  s.RequireOpen();
  s.RequireRewindable();
  const bool updatable = s.lockType != adLockReadOnly && s.lockType != adLockUnspecified;
  // (The store stays: the records worked on change only their own values.)
  const std::shared_ptr<RowStore> store = s.store;
  // The row list is made before the callback first runs, so it is not affected if the callback
  // moves the cursor or changes the filter. The local pointer keeps the rows alive even if the
  // recordset is closed meanwhile.
  xmlpersist::Save(*store, SnapshotRows(s), updatable, true, sink, &beforeRows);
}

}  // namespace tw::ado
