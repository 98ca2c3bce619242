// The persisted recordset XML format (adPersistXML): reading into and writing from a row store.
// Load and Save may read and write the rows of a large file on worker threads of their own (as many as
// the process's usable cores), all joined before they return; the sink and the before call of Save run
// on the calling thread. The store must not be touched from another thread meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adodb/rowstore.h"

namespace tw::ado::xmlpersist {

// Limits on input from outside; anything larger is refused with a clear error.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;    // 1 GiB
constexpr std::size_t kMaxValueBytes = std::size_t{64} << 20;  // one attribute value: 64 MiB
constexpr std::size_t kMaxNameBytes = 1024;                    // element and attribute names
constexpr int kMaxDepth = 64;                                  // element nesting
// The values (rows x columns; a changed row counts twice) a load may hold: a fixed allowance and so
// many per byte of the file. Together with the parser's tree (below 32 bytes per byte of the file)
// this keeps a load's memory below about 40 MiB + 400 bytes per byte of the file whatever the file
// holds; a real file (a few columns of each row written) needs a small part of it.
constexpr std::uint64_t kValueBudgetBase = std::uint64_t{1} << 20;
constexpr std::uint64_t kValueBudgetPerByte = 8;

// The bytes of a file read whole for a load: unlike a string's, the memory is not zero-filled
// before the file is read into it (for a large file that is a pass over its size and the page
// faults of memory touched twice).
class FileBytes {
 public:
  FileBytes() = default;
  // Room for capacity bytes (size 0); raises TwError 7 (out of memory) when there is none.
  explicit FileBytes(std::size_t capacity);
  ~FileBytes();
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  char* Data() { return data_; }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  void SetSize(std::size_t size) { size_ = size; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads a persisted file's bytes (UTF-8 with or without BOM, or UTF-16 LE/BE with BOM) into the
// store: columns (hidden ones included), rows with pending changes applied (statuses and original
// values kept). Whether the file was updatable goes to store.fileUpdatable. Anything malformed,
// unsafe or not of this format raises TwError errnum::XmlLoadFailed whose description names the
// source, the line and what is wrong. Notes that do not stop the load go to warnings.
void Load(std::string bytes, const std::string& sourceName, RowStore& store,
          std::vector<std::string>& warnings);
void Load(FileBytes bytes, const std::string& sourceName, RowStore& store,
          std::vector<std::string>& warnings);
// --- test seam: for tests only, nothing in the program calls these ---
// The same with the data section read in pieces of about chunkBytes (0: as one document, which is
// also how a file that fails is read again); true when the rows came from the pieces.
bool LoadWithPieces(std::string bytes, const std::string& sourceName, RowStore& store,
                    std::vector<std::string>& warnings, std::size_t chunkBytes);
// --- end of test seam ---

// Writes the given rows of the store (store indexes, in order) as persisted XML: unchanged rows as
// z:row, modified ones as rs:update, new ones as rs:insert, deleted ones as rs:delete. The row-key
// column of a backend result is not written. A text that XML cannot carry raises TwError.
// snapshot: every given row is written as a plain row with its current values (no pending changes).
std::string Save(const RowStore& store, const std::vector<std::uint32_t>& rows, bool updatable,
                 bool snapshot = false);
// The same handed to the sink in pieces (of about a mebibyte), so that the whole text is never held.
// A snapshot's rows are written a few at a time with before called first for each group (positions
// from, to in rows): it may change their values, which are read after it returns.
using ChunkSink = std::function<void(std::string_view)>;
using BeforeRows = std::function<void(std::size_t from, std::size_t to)>;
void Save(const RowStore& store, const std::vector<std::uint32_t>& rows, bool updatable, bool snapshot,
          const ChunkSink& sink, const BeforeRows* before = nullptr);

// A file written in pieces, for a table too large to hold: the schema of the columns, then the
// rows of each block added (plain rows of blocks with those columns), then the end.
class StreamWriter {
 public:
  StreamWriter(std::vector<ColumnInfo> columns, int rowKeyColumn, bool updatable, ChunkSink sink);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  void Add(const RowStore& block, const std::vector<std::uint32_t>& rows);
  void Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::ado::xmlpersist
