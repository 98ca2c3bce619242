// Reader of persisted recordset XML. Files come from outside, so the bytes are checked before the
// parser sees them (encoding, control characters, entity references, no DOCTYPE), the tree is
// checked after (nesting, duplicate attributes, also by namespace), every value is checked against
// its column, and the values a file can make the reader hold are bounded by its size (see
// persist_xml.h). All of it is linear in the size of the file. The data section is parsed and read
// in pieces of whole elements (on several threads), so that its tree is never held whole; a file
// that fails is read again as one document, which gives the failure and its text.
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.h"
#include "platform/adodb/persist_xml.h"
#include "platform/adodb/persist_xml_format.h"

namespace tw::ado::xmlpersist {

FileBytes::FileBytes(std::size_t capacity)
    : data_(static_cast<char*>(std::malloc(std::max<std::size_t>(capacity, 1)))) {
  if (data_ == nullptr) Raise(errnum::OutOfMemory, "ADODB.Recordset", "Out of memory reading a file");
  capacity_ = capacity;
}

FileBytes::~FileBytes() {
  std::free(data_);
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

namespace {

constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

// Positions of line ends (LF, or CR not followed by LF) in the text as it came, one bit per byte,
// so that a line number can be given after the parser has changed the buffer in place.
class LineMap {
 public:
  void Reset(std::size_t size) { bits_.assign(size / 64 + 1, 0); }
  void MarkLineEnd(std::size_t at) { bits_[at / 64] |= std::uint64_t{1} << (at % 64); }
  // Line ends at the offsets at + k for the bits k of mask (k < 16).
  void MarkLineEnds(std::size_t at, unsigned mask) {
    const std::size_t shift = at % 64;
    bits_[at / 64] |= std::uint64_t{mask} << shift;
    if (shift > 48) bits_[at / 64 + 1] |= std::uint64_t{mask} >> (64 - shift);
  }
  std::size_t LineOf(std::size_t offset) const {
    std::size_t line = 1;
    const std::size_t whole = std::min(offset / 64, bits_.size());
    for (std::size_t w = 0; w < whole; ++w) line += static_cast<std::size_t>(std::popcount(bits_[w]));
    if (whole < bits_.size() && offset % 64 != 0) {
      const std::uint64_t mask = (std::uint64_t{1} << (offset % 64)) - 1;
      line += static_cast<std::size_t>(std::popcount(bits_[whole] & mask));
    }
    return line;
  }

 private:
  std::vector<std::uint64_t> bits_;
};

// Byte classes of the plain-row reader: names as it takes them (ASCII letters, digits, '_', ':', '.'
// and '-', not starting with a digit, '.' or '-': a part of what the parser takes as names), white
// space, and the bytes of a value that the parser changes (references; tab, line ends and space
// become spaces).
struct PlainClasses {
  bool nameStart[256] = {};
  bool name[256] = {};
  bool space[256] = {};
  bool changes[256] = {};
  constexpr PlainClasses() {
    for (int c = 'a'; c <= 'z'; ++c) nameStart[c] = name[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) nameStart[c] = name[c] = true;
    for (int c = '0'; c <= '9'; ++c) name[c] = true;
    nameStart[static_cast<int>('_')] = name[static_cast<int>('_')] = true;
    nameStart[static_cast<int>(':')] = name[static_cast<int>(':')] = true;
    name[static_cast<int>('.')] = name[static_cast<int>('-')] = true;
    for (const char c : {' ', '\t', '\r', '\n'}) space[static_cast<unsigned char>(c)] = true;
    for (const char c : {'&', '\t', '\r', '\n'}) changes[static_cast<unsigned char>(c)] = true;
  }
};
constexpr PlainClasses kPlain;

inline bool PlainSpace(char c) {
  return kPlain.space[static_cast<unsigned char>(c)];
}

// Whether the text at p starts with the (short) name; p has room for it.
inline bool SameBytes(const char* p, const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (p[i] != name[i]) return false;
  }
  return true;
}

// A name as the plain-row reader takes it.
bool IsPlainName(std::string_view name) {
  if (name.empty() || !kPlain.nameStart[static_cast<unsigned char>(name[0])]) return false;
  for (const char c : name) {
    if (!kPlain.name[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// The attribute value [from, to) as the parser gives it (references replaced, tab, CR, LF and CR LF
// each one space), in out; false for a reference of another form than the five entities and
// character references (left to the parser).
bool DecodePlainValue(const char* from, const char* to, std::string& out) {
  out.clear();
  const char* r = from;
  while (r < to) {
    const char c = *r;
    if (c == '\r') {
      out += ' ';
      ++r;
      if (r < to && *r == '\n') ++r;
    } else if (c == '\n' || c == '\t') {
      out += ' ';
      ++r;
    } else if (c != '&') {
      const char* run = r;
      while (r < to && !kPlain.changes[static_cast<unsigned char>(*r)]) ++r;
      out.append(run, static_cast<std::size_t>(r - run));
    } else {
      const std::string_view rest(r, static_cast<std::size_t>(to - r));
      const auto entity = [&](std::string_view name, char ch) {
        if (rest.substr(0, name.size()) != name) return false;
        out += ch;
        r += name.size();
        return true;
      };
      if (entity("&amp;", '&') || entity("&lt;", '<') || entity("&gt;", '>') || entity("&apos;", '\'') ||
          entity("&quot;", '"')) {
        continue;
      }
      if (rest.size() < 4 || rest[1] != '#') return false;
      const bool hex = rest[2] == 'x';
      std::size_t i = hex ? 3 : 2;
      std::uint32_t cp = 0;
      std::size_t digits = 0;
      for (; i < rest.size() && rest[i] != ';' && digits <= 8; ++i, ++digits) {
        const char d = rest[i];
        int v = -1;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        if (v < 0) return false;
        cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t>(v);
      }
      if (digits == 0 || digits > 8 || i >= rest.size() || !IsXmlChar(cp)) return false;
      tw::AppendUtf8(out, static_cast<char32_t>(cp));
      r += i + 1;
    }
  }
  return true;
}

class Reader {
 public:
  Reader(const std::string& source, RowStore& store, std::vector<std::string>& warnings)
      : source_(source), store_(store), warnings_(warnings) {
    whole_.out = &store_.rows;
  }

  // Decodes and checks the bytes, then reads the file in pieces (see RunInPieces); a file that
  // cannot be read so, or that fails, is read again as one document, so that what fails and how
  // it is reported do not depend on the pieces. chunkBytes 0: as one document only.
  void Run(std::string bytes, std::size_t chunkBytes) {
    buffer_ = std::move(bytes);
    Run(buffer_.data(), buffer_.size(), chunkBytes);
  }
  void Run(FileBytes bytes, std::size_t chunkBytes) {
    file_ = std::move(bytes);
    Run(file_.Data(), file_.Size(), chunkBytes);
  }
  bool readInPieces() const { return inPieces_; }

 private:
  struct ColumnDef {
    ColumnInfo info;
    std::string xmlName;
    long number = 0;
    std::size_t offset = kNoOffset;
    ValueKind kind = ValueKind::Text;
    bool base64 = false;
    bool plainName = false;       // the XML name is one the plain-row reader takes as written
    std::int64_t lo = 0, hi = 0;  // range of an integer column
  };

  void Run(char* data, std::size_t count, std::size_t chunkBytes);

  [[noreturn]] void Fail(std::size_t offset, const std::string& what) const {
    std::string text = "Cannot load the persisted recordset '" + source_ + "'";
    if (offset != kNoOffset) text += ", line " + std::to_string(lines_.LineOf(offset));
    text += ": " + what;
    Raise(errnum::XmlLoadFailed, "ADODB.Recordset", std::move(text));
  }

  std::size_t OffsetOf(const char* p) const {
    if (p >= base_ && p < base_ + size_) return static_cast<std::size_t>(p - base_);
    const Segment& piece = W().piece;
    if (p >= piece.from && p < piece.to) return piece.offset + static_cast<std::size_t>(p - piece.from);
    for (const Segment& s : segments_) {
      if (p >= s.from && p < s.to) return s.offset + static_cast<std::size_t>(p - s.from);
    }
    return kNoOffset;
  }
  std::size_t OffsetOf(pugi::xml_node n) const { return OffsetOf(n.name()); }

  // ----- reading in pieces -----
  // The data section's content and where it is cut into pieces of whole elements.
  struct Layout {
    std::size_t contentFrom = 0, contentTo = 0;
    std::size_t nameOffset = 0;  // of the data section's element name
    std::vector<std::size_t> cuts;
  };
  bool Scan(std::size_t chunkBytes, Layout& layout) const;
  bool RunInPieces(std::size_t chunkBytes);
  void RunWhole();
  // Text parsed from a copy of part of the file: its bytes stand at the offset in the file.
  struct Segment {
    const char* from;
    const char* to;
    std::size_t offset;
  };

  // ----- bytes -----
  // Takes the bytes as they came (held in buffer_ or file_), or their UTF-8 form for UTF-16.
  void Decode(char* data, std::size_t count);
  void Prescan();
  void CheckReference(std::size_t& i);

  // ----- namespaces -----
  // The declarations in force at an element: its own (when it has any) over those of its parent.
  // Each element is looked at once, so resolving a prefix takes a few lookups whatever the number of
  // attributes around it.
  struct Scope {
    const Scope* parent = nullptr;
    bool hasDefault = false;
    std::string_view defaultNs;
    std::unordered_map<std::string_view, std::string_view> prefixes;
  };
  const Scope* ScopeOf(pugi::xml_node n) const;
  const Scope* OwnScope(pugi::xml_node n, const Scope* parent) const;
  // The namespace a prefix ("" for the default) stands for in the scope; an undeclared prefix fails
  // at the offset.
  std::string_view Resolve(const Scope* scope, std::string_view prefix, std::size_t offset,
                           const char* what) const;
  std::string_view Namespace(pugi::xml_node n, std::string_view prefix) const;
  struct QName {
    std::string_view ns;
    std::string_view local;
  };
  QName ElementName(pugi::xml_node n) const;
  QName AttributeName(pugi::xml_node owner, pugi::xml_attribute a) const;
  QName AttributeNameIn(const Scope* scope, pugi::xml_attribute a) const;
  // Fails when two of the prefixed attributes (not namespace declarations) have one expanded name.
  void CheckExpandedNames(const Scope* scope, const std::vector<pugi::xml_attribute>& prefixed,
                          pugi::xml_node owner) const;
  bool Is(pugi::xml_node n, std::string_view ns, std::string_view local) const {
    if (n.type() != pugi::node_element) return false;
    const QName q = ElementName(n);
    return q.local == local && q.ns == ns;
  }

  // ----- tree -----
  // Checks the element at depth rootDepth and everything below it, except below skip.
  void CheckTree(pugi::xml_node root, int rootDepth, pugi::xml_node skip = {});
  void CheckDuplicates(pugi::xml_node n) const;
  bool IsDataSection(pugi::xml_node n) const;

  // ----- schema -----
  void ReadSchema(pugi::xml_node schema);
  ColumnDef ReadColumn(pugi::xml_node attributeType, std::size_t documentIndex);
  bool BoolAttr(pugi::xml_attribute a) const;
  Long IntAttr(pugi::xml_attribute a) const;
  // Sets the column's type (and value kind) from dt:type and rs:dbtype; size receives the type's
  // size for when the file gives no dt:maxLength.
  void Classify(ColumnDef& def, std::string_view dtType, std::string_view dbType, bool fixed, bool isLong,
                Long& size);

  // ----- data -----
  // Counts the values of a row about to be built against the budget; a row beyond it fails the load
  // (so that the values held never exceed the budget).
  void Spend(pugi::xml_node row);
  void ReadData(pugi::xml_node data);
  // The elements of a data section from first on; their plain rows are read at the end.
  void ReadSection(pugi::xml_node first, const Scope* parentScope, std::size_t rowsPerThread);
  bool IsRow(pugi::xml_node n);
  // Parses a row's attributes into values (columns absent stay as they are). forceNull receives the
  // columns named by rs:forcenull.
  // What reading one row at a time needs of its own (each thread that reads rows has one).
  struct RowState {
    std::vector<std::uint32_t> seen;  // the stamp of the row that last gave each column
    std::uint32_t stamp = 0;
    int hint = 0;  // the column expected next
    std::vector<pugi::xml_attribute> others;
    const Scope* parentScope = nullptr;  // of the rows' parent element
    std::string decoded;                 // a value the plain-row reader decoded
  };
  void ReadRow(RowState& st, pugi::xml_node row, std::vector<Variant>& values,
               std::vector<int>* forceNull) const;
  // Reads a piece of the data section that holds plain rows only (the layout written as a rule:
  // rows without content, with no attributes but columns, white space between them) straight from
  // the file's text, without a copy or a tree: it reads what the parser and ReadSection would read
  // from it. False, with nothing kept of it, when the piece holds anything else; it is then parsed
  // as XML.
  bool ReadPlainRows(const char* text, std::size_t size, const Scope* dataScope, RowState& st,
                     std::vector<Row>& out);
  // One row's attributes from p (after the element name) to the end of its tag, p left after it;
  // false for anything but columns of the row and a self-closing end.
  bool ReadPlainRow(RowState& st, const char*& p, const char* end, std::vector<Variant>& values) const;
  // The attributes of a row that are no columns: checked for duplicates, rs:forcenull read.
  void ReadOtherAttributes(RowState& st, pugi::xml_node row, std::vector<int>* forceNull) const;
  // Reads the rows of the work list into their places in the store, on several threads when there
  // are many; a failure is the one of the first failing row.
  struct RowWork {
    std::size_t slot;
    pugi::xml_node node;
  };
  void ReadRows(const std::vector<RowWork>& work, const Scope* parentScope, std::size_t rowsPerThread);
  // Parses a value of the column and hands it to put, as one of the arguments a Variant is built
  // from (so that it can be built in its place).
  template <class Put>
  void ReadValue(const ColumnDef& def, const char* text, std::size_t len, Put&& put) const;
  [[noreturn]] void BadValue(const ColumnDef& def, std::string_view text, std::size_t offset,
                             std::string_view expected) const;
  int Lookup(RowState& st, const char* name) const;

  const std::string& source_;
  RowStore& store_;
  std::vector<std::string>& warnings_;
  std::string buffer_;
  FileBytes file_;
  char* base_ = nullptr;
  std::size_t size_ = 0;
  LineMap lines_;

  std::string rowNs_;
  std::string rowLocal_;
  std::vector<ColumnDef> defs_;
  std::unordered_map<std::string_view, int> byName_;
  std::atomic<std::uint64_t> values_ = 0;
  std::uint64_t budget_ = 0;
  const Scope rootScope_{};
  // What a walk over a tree (the whole document, or one piece of the data section) keeps of its own;
  // each thread reading pieces has one.
  struct Walk {
    std::unordered_map<const void*, const Scope*> scopes;
    std::deque<Scope> scopeStore;
    // Cache of the last row element name per parent (namespace scope), to skip resolving each row.
    pugi::xml_node cacheParent;
    const char* cacheRowName = nullptr;
    const Scope* pieceScope = nullptr;  // of the data section, for the elements at the top of a piece
    Segment piece{nullptr, nullptr, 0};
    RowState rows;                    // for the rows read on the walk's own thread
    std::vector<Row>* out = nullptr;  // where the rows go
  };
  Walk& W() const { return current_ != nullptr ? *current_ : whole_; }
  mutable Walk whole_;
  static inline thread_local Walk* current_ = nullptr;
  // Reading in pieces: the copy of the document around the data section, and whether the load was
  // read so.
  std::vector<Segment> segments_;
  bool inPieces_ = false;
};

// ----- bytes: encoding and pre-parse checks -----

void Reader::Decode(char* data, std::size_t count) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  std::size_t start = 0;
  int utf16 = 0;  // 1 little-endian, 2 big-endian
  if (count >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    start = 3;
  } else if (count >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
    utf16 = 1;
    start = 2;
  } else if (count >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
    utf16 = 2;
    start = 2;
  } else if (count >= 2 && at(0) == '<' && at(1) == 0) {
    utf16 = 1;
  } else if (count >= 2 && at(0) == 0 && at(1) == '<') {
    utf16 = 2;
  }
  if (utf16 == 0) {
    base_ = data + start;
    size_ = count - start;
    return;
  }
  if ((count - start) % 2 != 0) {
    Raise(errnum::XmlLoadFailed, "ADODB.Recordset",
          "Cannot load the persisted recordset '" + source_ + "': the UTF-16 text ends in half a character.");
  }
  std::string out;
  out.reserve(count - start);
  std::size_t line = 1;
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(utf16 == 1 ? at(i) | at(i + 1) << 8 : at(i) << 8 | at(i + 1));
  };
  for (std::size_t i = start; i < count; i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < count) {
      const std::uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      Raise(
          errnum::XmlLoadFailed, "ADODB.Recordset",
          fmt::format("Cannot load the persisted recordset '{}', line {}: the UTF-16 text holds an unpaired "
                      "surrogate (U+{:04X}).",
                      source_, line, cp));
    }
    if (cp == '\n') ++line;
    tw::AppendUtf8(out, static_cast<char32_t>(cp));
  }
  // The converted text takes the place of the bytes as they came.
  file_ = FileBytes();
  buffer_ = std::move(out);
  base_ = buffer_.data();
  size_ = buffer_.size();
}

// Byte classes of the pre-parse scan: 0 = nothing to check.
struct ByteClasses {
  unsigned char cls[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 0x20; ++c) cls[c] = 1;
    cls[static_cast<unsigned char>('&')] = 1;
    cls[static_cast<unsigned char>('<')] = 1;
    for (int c = 0x80; c < 0x100; ++c) cls[c] = 1;
  }
};
constexpr ByteClasses kClasses;

void Reader::CheckReference(std::size_t& i) {
  // i is at '&'; the reference must be a predefined entity or a character reference to an XML
  // character. Nothing else is ever expanded.
  const std::size_t from = i;
  std::size_t end = from + 1;
  while (end < size_ && end - from <= 12 && base_[end] != ';') ++end;
  if (end >= size_ || base_[end] != ';')
    Fail(from, "'&' that does not start an entity reference (write &amp;)");
  const std::string_view ref(base_ + from + 1, end - from - 1);
  if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "apos" || ref == "quot") {
    i = end;
    return;
  }
  if (ref.size() >= 2 && ref[0] == '#') {
    std::uint32_t cp = 0;
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    bool ok = !digits.empty() && digits.size() <= 8;
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      if (d < 0)
        ok = false;
      else
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (!ok) Fail(from, "malformed character reference '&" + std::string(ref) + ";'");
    if (!IsXmlChar(cp))
      Fail(from, fmt::format("character reference to U+{:04X}, which XML does not allow", cp));
    i = end;
    return;
  }
  Fail(from, "entity reference '&" + std::string(ref) + ";' (only XML's predefined entities are accepted)");
}

void Reader::Prescan() {
  lines_.Reset(size_);
  const auto* p = reinterpret_cast<const unsigned char*>(base_);
  enum class Mode { Markup, Comment, CData, Instruction } mode = Mode::Markup;
  for (std::size_t i = 0; i < size_; ++i) {
    if (mode == Mode::Markup) {
      // Sixteen or eight bytes at a time while none needs a closer look: tabs and line ends are
      // taken as they come; a control character, '&', non-ASCII or a '<' that may open a comment,
      // CDATA section, declaration or instruction stops the run.
#if defined(__SSE2__)
      {
        const __m128i ctl = _mm_set1_epi8(0x20), amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<');
        const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        const __m128i bang = _mm_set1_epi8('!'), question = _mm_set1_epi8('?');
        while (i + 17 <= size_) {
          const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
          const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
          const __m128i isLf = _mm_cmpeq_epi8(w, lf), isCr = _mm_cmpeq_epi8(w, cr);
          // (Signed: bytes of 0x80 and above are below 0x20 too.)
          const __m128i other = _mm_andnot_si128(
              _mm_or_si128(_mm_cmpeq_epi8(w, tab), _mm_or_si128(isLf, isCr)), _mm_cmplt_epi8(w, ctl));
          const __m128i opens =
              _mm_and_si128(_mm_cmpeq_epi8(w, lt),
                            _mm_or_si128(_mm_cmpeq_epi8(next, bang), _mm_cmpeq_epi8(next, question)));
          const __m128i stop = _mm_or_si128(other, _mm_or_si128(_mm_cmpeq_epi8(w, amp), opens));
          const auto stopMask = static_cast<unsigned>(_mm_movemask_epi8(stop));
          const unsigned before = stopMask == 0 ? 0xFFFFu : (1u << std::countr_zero(stopMask)) - 1;
          // Line ends before the stop: LF, and CR not followed by LF.
          const auto ends = static_cast<unsigned>(
              _mm_movemask_epi8(_mm_or_si128(isLf, _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), isCr))));
          if ((ends & before) != 0) lines_.MarkLineEnds(i, ends & before);
          if (stopMask != 0) {
            i += static_cast<std::size_t>(std::countr_zero(stopMask));
            break;
          }
          i += 16;
        }
      }
#endif
      while (i + 8 <= size_) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, 8);
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
        const std::uint64_t amp = w ^ (kOnes * '&'), lt = w ^ (kOnes * '<');
        const std::uint64_t special = ((w - kOnes * 0x20) | (amp - kOnes) | (lt - kOnes) | w) & kHigh;
        if (special != 0) break;
        i += 8;
      }
      if (i >= size_) break;
    }
    const unsigned char c = p[i];
    if (kClasses.cls[c] == 0) {
      if (mode == Mode::Markup) continue;
      if (mode == Mode::Comment && c == '-' && i + 2 < size_ && p[i + 1] == '-' && p[i + 2] == '>') {
        mode = Mode::Markup;
        i += 2;
      } else if (mode == Mode::CData && c == ']' && i + 2 < size_ && p[i + 1] == ']' && p[i + 2] == '>') {
        mode = Mode::Markup;
        i += 2;
      } else if (mode == Mode::Instruction && c == '?' && i + 1 < size_ && p[i + 1] == '>') {
        mode = Mode::Markup;
        i += 1;
      }
      continue;
    }
    if (c >= 0x80) {
      std::uint32_t cp = 0;
      const std::size_t len = DecodeUtf8(p + i, size_ - i, cp);
      if (len == 0) Fail(i, fmt::format("the text is not valid UTF-8 (byte 0x{:02X})", c));
      if (!IsXmlChar(cp)) Fail(i, fmt::format("character U+{:04X} is not allowed in XML", cp));
      i += len - 1;
      continue;
    }
    switch (c) {
      case '\n':
        lines_.MarkLineEnd(i);
        break;
      case '\r':
        if (i + 1 >= size_ || p[i + 1] != '\n') lines_.MarkLineEnd(i);
        break;
      case '\t':
        break;
      case '&':
        // The parser expands references in text and attribute values only, but what looks like a
        // comment, CDATA section or instruction may lie inside an attribute value: a character
        // reference is checked wherever it stands.
        if (mode == Mode::Markup || (i + 1 < size_ && p[i + 1] == '#')) CheckReference(i);
        break;
      case '<':
        if (mode != Mode::Markup) break;
        if (i + 1 < size_ && p[i + 1] == '?') {
          mode = Mode::Instruction;
        } else if (i + 1 < size_ && p[i + 1] == '!') {
          const std::string_view rest(base_ + i, std::min<std::size_t>(size_ - i, 9));
          if (rest.substr(0, 4) == "<!--") {
            mode = Mode::Comment;
            i += 3;
          } else if (rest == "<![CDATA[") {
            mode = Mode::CData;
            i += 8;
          } else if (rest.substr(0, 9) == "<!DOCTYPE") {
            Fail(i, "a document type declaration (DOCTYPE) is not accepted");
          } else {
            Fail(i, "markup declarations (<!ENTITY, <!ELEMENT, ...) are not accepted");
          }
        }
        break;
      default:
        Fail(i, fmt::format("control character U+{:04X} is not allowed in XML", c));
    }
  }
}

// ----- namespaces -----

const Reader::Scope* Reader::OwnScope(pugi::xml_node n, const Scope* parent) const {
  Scope* own = nullptr;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    if (std::strncmp(name, "xmlns", 5) != 0 || (name[5] != '\0' && name[5] != ':')) continue;
    if (own == nullptr) {
      own = &W().scopeStore.emplace_back();
      own->parent = parent;
    }
    if (name[5] == '\0') {
      own->hasDefault = true;
      own->defaultNs = a.value();
    } else {
      own->prefixes[std::string_view(name + 6)] = a.value();
    }
  }
  return own != nullptr ? own : parent;
}

const Reader::Scope* Reader::ScopeOf(pugi::xml_node node) const {
  // The elements up to the nearest one already known, then their scopes from the top down.
  std::vector<pugi::xml_node> chain;
  const Scope* scope = W().pieceScope != nullptr ? W().pieceScope : &rootScope_;
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    const auto it = W().scopes.find(n.internal_object());
    if (it != W().scopes.end()) {
      scope = it->second;
      break;
    }
    chain.push_back(n);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    scope = OwnScope(*it, scope);
    W().scopes.emplace(it->internal_object(), scope);
  }
  return scope;
}

std::string_view Reader::Resolve(const Scope* scope, std::string_view prefix, std::size_t offset,
                                 const char* what) const {
  for (const Scope* s = scope; s != nullptr; s = s->parent) {
    if (prefix.empty()) {
      if (s->hasDefault) return s->defaultNs;
      continue;
    }
    const auto it = s->prefixes.find(prefix);
    if (it != s->prefixes.end()) return it->second;
  }
  if (prefix.empty()) return {};
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  Fail(offset, "namespace prefix '" + std::string(prefix) + "' of " + what + " is not declared");
}

std::string_view Reader::Namespace(pugi::xml_node node, std::string_view prefix) const {
  return Resolve(ScopeOf(node), prefix, OffsetOf(node), "an element");
}

Reader::QName Reader::ElementName(pugi::xml_node n) const {
  const std::string_view name = n.name();
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {Namespace(n, {}), name};
  const std::string element = "<" + std::string(name.substr(0, std::min<std::size_t>(name.size(), 80))) + ">";
  return {Resolve(ScopeOf(n), name.substr(0, colon), OffsetOf(n), element.c_str()), name.substr(colon + 1)};
}

Reader::QName Reader::AttributeNameIn(const Scope* scope, pugi::xml_attribute a) const {
  const std::string_view name = a.name();
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};  // unprefixed attributes have no namespace
  const std::string_view prefix = name.substr(0, colon);
  if (prefix == "xmlns") return {"xmlns", name.substr(colon + 1)};
  const std::string attribute =
      "attribute '" + std::string(name.substr(0, std::min<std::size_t>(name.size(), 80))) + "'";
  return {Resolve(scope, prefix, OffsetOf(a.name()), attribute.c_str()), name.substr(colon + 1)};
}

Reader::QName Reader::AttributeName(pugi::xml_node owner, pugi::xml_attribute a) const {
  if (std::strchr(a.name(), ':') == nullptr) return {{}, a.name()};
  return AttributeNameIn(ScopeOf(owner), a);
}

void Reader::CheckExpandedNames(const Scope* scope, const std::vector<pugi::xml_attribute>& prefixed,
                                pugi::xml_node owner) const {
  if (prefixed.size() < 2) return;
  std::vector<std::pair<QName, pugi::xml_attribute>> names;
  names.reserve(prefixed.size());
  for (pugi::xml_attribute a : prefixed) names.emplace_back(AttributeNameIn(scope, a), a);
  std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) {
    return x.first.ns != y.first.ns ? x.first.ns < y.first.ns : x.first.local < y.first.local;
  });
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i].first.ns == names[i - 1].first.ns && names[i].first.local == names[i - 1].first.local) {
      Fail(OffsetOf(owner), "attribute '" + std::string(names[i].first.local) + "' of namespace '" +
                                std::string(names[i].first.ns) + "' appears twice on <" +
                                std::string(owner.name()) + "> (as '" + names[i - 1].second.name() +
                                "' and '" + names[i].second.name() + "')");
    }
  }
}

// ----- tree checks -----

void Reader::CheckDuplicates(pugi::xml_node n) const {
  if (std::strlen(n.name()) > kMaxNameBytes) Fail(OffsetOf(n), "an element name is longer than accepted");
  std::vector<std::string_view> names;
  std::vector<pugi::xml_attribute> prefixed;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = a.name();
    if (name.size() > kMaxNameBytes) Fail(OffsetOf(a.name()), "an attribute name is longer than accepted");
    if (std::strlen(a.value()) > kMaxValueBytes)
      Fail(OffsetOf(a.name()), "an attribute value is longer than accepted");
    names.push_back(name);
    if (name.find(':') != std::string_view::npos && name.substr(0, 6) != "xmlns:") prefixed.push_back(a);
  }
  if (names.size() < 2) return;
  std::sort(names.begin(), names.end());
  const auto dup = std::adjacent_find(names.begin(), names.end());
  if (dup != names.end()) {
    Fail(OffsetOf(n),
         "attribute '" + std::string(*dup) + "' appears twice on <" + std::string(n.name()) + ">");
  }
  CheckExpandedNames(ScopeOf(n), prefixed, n);
}

bool Reader::IsDataSection(pugi::xml_node n) const {
  if (n.type() == pugi::node_document && W().pieceScope != nullptr) return true;  // the top of a piece
  if (n.type() != pugi::node_element) return false;
  const std::string_view name = n.name();
  const std::size_t colon = name.find(':');
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (local != "data" && local != "insert" && local != "update" && local != "delete" && local != "original") {
    return false;
  }
  return ElementName(n).ns == kNsRowset;
}

// Nesting depth, name lengths and duplicate attributes of every element, without recursion. The
// children of the data sections (rows above all) are checked for duplicates by ReadData, which also
// walks what lies below rs:data.
void Reader::CheckTree(pugi::xml_node root, int rootDepth, pugi::xml_node skip) {
  int depth = rootDepth;
  pugi::xml_node n = root;
  pugi::xml_node lastParent;
  bool lastParentIsSection = false;
  while (n) {
    if (n.type() == pugi::node_element) {
      if (depth > kMaxDepth)
        Fail(OffsetOf(n), "elements are nested deeper than " + std::to_string(kMaxDepth));
      if (std::strlen(n.name()) > kMaxNameBytes) Fail(OffsetOf(n), "an element name is longer than accepted");
      const pugi::xml_node parent = n.parent();
      if (parent != lastParent) {
        lastParent = parent;
        lastParentIsSection = IsDataSection(parent);
      }
      if (!lastParentIsSection) CheckDuplicates(n);
    }
    if (n != skip && n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

// ----- schema -----

bool Reader::BoolAttr(pugi::xml_attribute a) const {
  const std::string_view v = a.value();
  if (EqualsNoCase(v, "true") || v == "1") return true;
  if (EqualsNoCase(v, "false") || v == "0") return false;
  Fail(OffsetOf(a.name()), "attribute '" + std::string(a.name()) + "' must be true or false, not '" +
                               std::string(v.substr(0, 40)) + "'");
}

Long Reader::IntAttr(pugi::xml_attribute a) const {
  const std::string_view v = a.value();
  std::int64_t x = 0;
  bool ok = !v.empty() && v.size() <= 11;
  std::size_t i = 0;
  const bool negative = ok && v[0] == '-';
  if (negative) i = 1;
  ok = ok && i < v.size();
  for (; ok && i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9')
      ok = false;
    else
      x = x * 10 + (v[i] - '0');
  }
  if (negative) x = -x;
  if (!ok || x > 2147483647 || x < -2147483647) {
    Fail(OffsetOf(a.name()), "attribute '" + std::string(a.name()) + "' must be a whole number, not '" +
                                 std::string(v.substr(0, 40)) + "'");
  }
  return static_cast<Long>(x);
}

// The other dt:type names the format accepts for a type of kTypeNames: the name they stand for, and
// the rs:dbtype they imply (nullptr: the file's).
struct TypeAlias {
  std::string_view alias;
  std::string_view dtType;
  const char* dbType;
};
constexpr TypeAlias kTypeAliases[] = {
    {"i4", "int", nullptr},
    {"float.IEEE.754.32", "r4", nullptr},
    {"r8", "float", nullptr},
    {"float.IEEE.754.64", "float", nullptr},
    {"fixed.14.4", "number", "currency"},
    {"dateTime.tz", "dateTime", nullptr},
    {"dateTime.iso8601", "dateTime", nullptr},
    {"dateTime.iso8601tz", "dateTime", nullptr},
    {"date.iso8601", "date", nullptr},
    {"time.tz", "time", nullptr},
    {"time.iso8601", "time", nullptr},
    {"time.iso8601.tz", "time", nullptr},
};

// The fixed-size type a column's dt:type and rs:dbtype name; nullptr for any other.
const TypeName* FixedSizeTypeOf(std::string_view dtType, std::string_view dbType) {
  for (const TypeAlias& a : kTypeAliases) {
    if (dtType == a.alias) {
      dtType = a.dtType;
      if (a.dbType != nullptr) dbType = a.dbType;
      break;
    }
  }
  const TypeName* byDefault = nullptr;
  for (const TypeName& n : kTypeNames) {
    if (dtType != n.dtType) continue;
    if (n.dbType != nullptr && dbType == n.dbType) return &n;
    if (n.byDefault) byDefault = &n;
  }
  return byDefault;
}

void Reader::Classify(ColumnDef& def, std::string_view dtType, std::string_view dbType, bool fixed,
                      bool isLong, Long& size) {
  ColumnInfo& c = def.info;
  const auto fixedType = [&](DataTypeEnum t, Long sz) {
    c.type = t;
    size = sz;
  };
  const auto text = [&](bool narrow) {
    if (dbType == "bstr") {
      c.type = adBSTR;
    } else if (dbType == "variant") {
      c.type = adVariant;
    } else if (isLong) {
      c.type = narrow ? adLongVarChar : adLongVarWChar;
    } else if (fixed) {
      c.type = narrow ? adChar : adWChar;
    } else {
      c.type = narrow ? adVarChar : adVarWChar;
    }
    size = 2147483647;  // no dt:maxLength: unlimited length
  };
  if (dtType.empty() || dtType == "string" || dtType == "uri") {
    text(dbType == "str");
  } else if (dtType == "string.ansi") {
    text(true);
  } else if (dtType == "char") {
    text(dbType == "str");
    if (c.type == adVarChar || c.type == adVarWChar) c.type = c.type == adVarChar ? adChar : adWChar;
    size = 1;
  } else if (const TypeName* named = FixedSizeTypeOf(dtType, dbType)) {
    fixedType(named->type, named->size);
  } else if (dtType == "bin.hex" || dtType == "bin.base64") {
    c.type = isLong ? adLongVarBinary : (fixed ? adBinary : adVarBinary);
    size = 2147483647;
    def.base64 = dtType == "bin.base64";
  } else {
    // An unknown type keeps its values as text, as the format's loader does.
    text(false);
    warnings_.push_back("column '" + c.name + "': unknown dt:type '" + std::string(dtType) +
                        "', read as text");
  }
  def.kind = KindOfType(c.type);
}

Reader::ColumnDef Reader::ReadColumn(pugi::xml_node at, std::size_t documentIndex) {
  ColumnDef def;
  def.offset = OffsetOf(at);
  std::string_view dtType, dbType;
  std::optional<Long> maxLength, precision, scale;
  bool fixed = false, isLong = false, mayBeNull = true, haveName = false;
  Long attrs = 0;
  ColumnInfo& c = def.info;
  const auto take = [&](pugi::xml_node e) {
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
      const QName q = AttributeName(e, a);
      if (q.ns.empty()) {
        if (q.local == "name" && e == at) {
          def.xmlName = a.value();
          haveName = true;
        }
      } else if (q.ns == kNsDatatype) {
        if (q.local == "type")
          dtType = a.value();
        else if (q.local == "maxLength")
          maxLength = IntAttr(a);
      } else if (q.ns == kNsRowset) {
        const std::string_view l = q.local;
        if (l == "name")
          c.name = a.value();
        else if (l == "number")
          def.number = IntAttr(a);
        else if (l == "dbtype")
          dbType = a.value();
        else if (l == "precision")
          precision = IntAttr(a);
        else if (l == "scale")
          scale = IntAttr(a);
        else if (l == "fixedlength")
          fixed = BoolAttr(a);
        else if (l == "long")
          isLong = BoolAttr(a);
        else if (l == "maybenull")
          mayBeNull = BoolAttr(a);
        else if (l == "nullable")
          attrs = BoolAttr(a) ? attrs | adFldIsNullable : attrs & ~adFldIsNullable;
        else if (l == "maydefer")
          attrs = BoolAttr(a) ? attrs | adFldMayDefer : attrs & ~adFldMayDefer;
        else if (l == "write")
          attrs = BoolAttr(a) ? attrs | adFldUpdatable : attrs & ~adFldUpdatable;
        else if (l == "writeunknown")
          attrs = BoolAttr(a) ? attrs | adFldUnknownUpdatable : attrs & ~adFldUnknownUpdatable;
        else if (l == "rowid")
          attrs = BoolAttr(a) ? attrs | adFldRowID : attrs & ~adFldRowID;
        else if (l == "rowversion")
          attrs = BoolAttr(a) ? attrs | adFldRowVersion : attrs & ~adFldRowVersion;
        else if (l == "cachedeferred")
          attrs = BoolAttr(a) ? attrs | adFldCacheDeferred : attrs & ~adFldCacheDeferred;
        else if (l == "keycolumn")
          c.keyColumn = BoolAttr(a);
        else if (l == "autoincrement")
          c.autoIncrement = BoolAttr(a);
        else if (l == "hidden")
          c.hidden = BoolAttr(a);
        else if (l == "basecatalog")
          c.baseCatalog = a.value();
        else if (l == "baseschema")
          c.baseSchema = a.value();
        else if (l == "basetable")
          c.baseTable = a.value();
        else if (l == "basecolumn")
          c.baseColumn = a.value();
      }
    }
  };
  take(at);  // type attributes may sit on the AttributeType itself ...
  for (pugi::xml_node d = at.first_child(); d; d = d.next_sibling()) {
    if (Is(d, kNsSchema, "datatype")) take(d);  // ... or, as written, on its s:datatype
  }
  if (!haveName || def.xmlName.empty()) Fail(def.offset, "a column definition (s:AttributeType) has no name");
  if (c.name.empty()) c.name = def.xmlName;
  if (def.number == 0) def.number = static_cast<long>(documentIndex + 1);
  if (def.number < 1) Fail(def.offset, "column '" + c.name + "' has rs:number below 1");
  Long size = 0;
  Classify(def, dtType, dbType, fixed, isLong, size);
  if (def.kind == ValueKind::Integer) IntegerRange(c.type, def.lo, def.hi);
  c.definedSize = maxLength.value_or(size);
  c.precision = precision.value_or(DefaultPrecision(c.type));
  c.numericScale = scale.value_or(0);
  if (c.definedSize < 0 || c.precision < 0 || c.numericScale < 0) {
    Fail(def.offset, "column '" + c.name + "' has a negative size, precision or scale");
  }
  if (fixed || c.type == adBinary || c.type == adChar || c.type == adWChar) attrs |= adFldFixed;
  if (isLong || c.type == adLongVarBinary || c.type == adLongVarChar || c.type == adLongVarWChar)
    attrs |= adFldLong;
  if (mayBeNull) attrs |= adFldMayBeNull;
  if (c.keyColumn) attrs |= adFldKeyColumn;
  c.attributes = attrs;
  return def;
}

void Reader::ReadSchema(pugi::xml_node schema) {
  const pugi::xml_attribute id = schema.attribute("id");
  rowNs_ = "#" + std::string(id ? std::string_view(id.value()) : kDefaultSchemaId);

  std::unordered_map<std::string_view, pugi::xml_node> topLevel;  // AttributeTypes referenced by s:attribute
  pugi::xml_node rowType;  // the ElementType named "row", else the first one
  for (pugi::xml_node n = schema.first_child(); n; n = n.next_sibling()) {
    if (Is(n, kNsSchema, "AttributeType")) topLevel.emplace(n.attribute("name").value(), n);
    if (!Is(n, kNsSchema, "ElementType")) continue;
    const bool named = std::string_view(n.attribute("name").value()) == "row";
    if (!rowType || (named && std::string_view(rowType.attribute("name").value()) != "row")) rowType = n;
  }
  if (!rowType) Fail(OffsetOf(schema), "the schema has no row definition (s:ElementType)");
  rowLocal_ = rowType.attribute("name").value();
  if (rowLocal_.empty()) Fail(OffsetOf(rowType), "the row definition (s:ElementType) has no name");
  for (pugi::xml_attribute a = rowType.first_attribute(); a; a = a.next_attribute()) {
    const QName q = AttributeName(rowType, a);
    if (q.ns == kNsRowset && q.local == "updatable") store_.fileUpdatable = BoolAttr(a);
  }

  std::size_t index = 0;
  for (pugi::xml_node n = rowType.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const QName q = ElementName(n);
    if (q.ns != kNsSchema) continue;
    if (q.local == "AttributeType") {
      defs_.push_back(ReadColumn(n, index++));
    } else if (q.local == "attribute") {
      const std::string_view type = n.attribute("type").value();
      const auto it = topLevel.find(type);
      if (it == topLevel.end())
        Fail(OffsetOf(n), "s:attribute refers to an undefined column '" + std::string(type) + "'");
      defs_.push_back(ReadColumn(it->second, index++));
    } else if (q.local == "ElementType") {
      Fail(OffsetOf(n), "hierarchical (chaptered) recordsets are not supported");
    }
  }
  std::stable_sort(defs_.begin(), defs_.end(),
                   [](const ColumnDef& a, const ColumnDef& b) { return a.number < b.number; });
  for (std::size_t i = 1; i < defs_.size(); ++i) {
    if (defs_[i].number == defs_[i - 1].number) {
      Fail(defs_[i].offset, "two columns have rs:number " + std::to_string(defs_[i].number));
    }
  }
  for (std::size_t i = 0; i < defs_.size(); ++i) {
    defs_[i].plainName = IsPlainName(defs_[i].xmlName);
    if (!byName_.emplace(defs_[i].xmlName, static_cast<int>(i)).second) {
      Fail(defs_[i].offset, "two columns have the XML name '" + defs_[i].xmlName + "'");
    }
    store_.columns.push_back(defs_[i].info);
  }
  W().rows.seen.assign(defs_.size(), 0);
}

// ----- data -----

// Rows of one section share their name, so after the first one a name comparison decides. (A row
// that declares namespaces itself is resolved again by ReadRow.)
bool Reader::IsRow(pugi::xml_node n) {
  if (n.type() != pugi::node_element) return false;
  if (W().cacheRowName != nullptr && n.parent() == W().cacheParent &&
      std::strcmp(n.name(), W().cacheRowName) == 0)
    return true;
  const QName q = ElementName(n);
  const bool row = q.local == rowLocal_ && q.ns == rowNs_;
  if (row) {
    W().cacheParent = n.parent();
    W().cacheRowName = n.name();
  }
  return row;
}

// True when the NUL-terminated name equals the text.
bool SameName(const std::string& text, const char* name) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (name[i] != text[i]) return false;
  }
  return name[n] == '\0';
}

int Reader::Lookup(RowState& st, const char* name) const {
  // Rows give their columns in order, leaving out the Null ones: the next few columns are tried
  // before the name is looked up.
  const auto n = static_cast<std::size_t>(st.hint);
  for (std::size_t k = n; k < defs_.size() && k < n + 4; ++k) {
    if (SameName(defs_[k].xmlName, name)) return static_cast<int>(k);
  }
  const auto it = byName_.find(std::string_view(name));
  return it == byName_.end() ? -1 : it->second;
}

void Reader::BadValue(const ColumnDef& def, std::string_view text, std::size_t offset,
                      std::string_view expected) const {
  std::string shown(text.substr(0, 40));
  if (text.size() > 40) shown += "...";
  Fail(offset, "value '" + shown + "' of column '" + def.info.name + "' is not " + std::string(expected));
}

namespace {

bool Digits(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  if (i + n > s.size()) return false;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += n;
  out = v;
  return true;
}

// Time part "hh:mm[:ss[.fraction]]" followed by an optional zone (Z or +hh:mm / -hh:mm), which is
// accepted and dropped: values keep the clock time as written.
bool ParseTimePart(std::string_view s, std::size_t i, int& h, int& mi, int& sec, int& ms) {
  if (!Digits(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !Digits(s, i, 2, mi)) return false;
  sec = 0;
  ms = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, sec)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t k = 0;
      int scale = 100;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (k < 3) ms += (s[i] - '0') * scale;  // fractions finer than milliseconds are dropped
        scale /= 10;
        ++i;
        ++k;
      }
      if (k == 0 || k > 9) return false;
    }
  }
  if (i < s.size()) {
    if (s[i] == 'Z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      int zh = 0, zm = 0;
      ++i;
      if (!Digits(s, i, 2, zh) || i >= s.size() || s[i++] != ':' || !Digits(s, i, 2, zm) || zh > 14 ||
          zm > 59) {
        return false;
      }
    }
  }
  return i == s.size() && h <= 23 && mi <= 59 && sec <= 59;
}

bool ValidDay(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "yyyy-mm-dd", optionally followed by "T" and a time part.
bool ParseDateTime(std::string_view s, Date& out, bool dateOnly, bool timeOnly) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  std::size_t i = 0;
  if (timeOnly && s.size() >= 5 && s[2] == ':') {
    if (!ParseTimePart(s, 0, h, mi, sec, ms)) return false;
    out = Date::FromParts(1899, 12, 30, h, mi, sec, ms);
    return true;
  }
  if (!Digits(s, i, 4, y) || i >= s.size() || s[i++] != '-' || !Digits(s, i, 2, mo) || i >= s.size() ||
      s[i++] != '-' || !Digits(s, i, 2, d)) {
    return false;
  }
  if (!ValidDay(y, mo, d)) return false;
  if (i < s.size()) {
    if (s[i] != 'T' || !ParseTimePart(s, i + 1, h, mi, sec, ms)) return false;
  }
  if (dateOnly)
    out = Date::FromParts(y, mo, d);
  else if (timeOnly)
    out = Date::FromParts(1899, 12, 30, h, mi, sec, ms);
  else
    out = Date::FromParts(y, mo, d, h, mi, sec, ms);
  return true;
}

bool ParseIntegerText(std::string_view s, std::int64_t& out) {
  bool negative = false;
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size() || s.size() - i > 19) return false;
  std::uint64_t acc = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    acc = acc * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  if (acc > (negative ? 9223372036854775808ULL : 9223372036854775807ULL)) return false;
  out = negative ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
  return true;
}

std::optional<double> ParseFloatText(std::string_view s) {
  // The plain decimal and exponent forms, correctly rounded, without the general parser.
  if (!s.empty() && (s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) {
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return d;
  }
  if (s == "INF" || s == "Infinity" || s == "+Infinity") return HUGE_VAL;
  if (s == "-INF" || s == "-Infinity") return -HUGE_VAL;
  if (s == "NaN") return std::nan("");
  return ParseNumber(s);
}

// "[-]digits[.d{1,4}]" as ten-thousandths, exactly; false for any other form (left to the general
// conversion, which rounds longer fractions).
bool ParseCurrencyText(std::string_view s, std::int64_t& scaled) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) i = 1;
  const std::size_t intFrom = i;
  std::uint64_t acc = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (i - intFrom >= 15) return false;
    acc = acc * 10 + static_cast<std::uint64_t>(s[i++] - '0');
  }
  if (i == intFrom) return false;
  int decimals = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && decimals < 4) {
      acc = acc * 10 + static_cast<std::uint64_t>(s[i++] - '0');
      ++decimals;
    }
    if (decimals == 0) return false;
  }
  if (i != s.size()) return false;
  for (; decimals < 4; ++decimals) acc *= 10;
  scaled = negative ? -static_cast<std::int64_t>(acc) : static_cast<std::int64_t>(acc);
  return true;
}

// The shortest decimal text that reads back as the double.
std::string ShortestText(double d) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return std::string(buf, static_cast<std::size_t>(r.ptr - buf));
}

bool DecodeBase64(std::string_view s, Bytes& out) {
  out.clear();
  out.reserve(s.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0, pad = 0;
  for (char c : s) {
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else {
      return false;
    }
    if (pad > 0) return false;  // data after padding
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return pad <= 2 && bits < 6;
}

}  // namespace

template <class Put>
void Reader::ReadValue(const ColumnDef& def, const char* text, std::size_t len, Put&& put) const {
  if (len > kMaxValueBytes)
    Fail(OffsetOf(text), "a value of column '" + def.info.name + "' is longer than accepted");
  const std::string_view s(text, len);
  switch (def.kind) {
    case ValueKind::Text:
      put(s);
      return;
    case ValueKind::Integer: {
      std::int64_t x = 0;
      if (!ParseIntegerText(s, x) || x < def.lo || x > def.hi) {
        BadValue(def, s, OffsetOf(text), "a whole number of its type");
      }
      switch (def.info.type) {
        case adTinyInt:
        case adUnsignedTinyInt:
        case adSmallInt:
          put(static_cast<Integer>(x));
          return;
        case adInteger:
        case adUnsignedSmallInt:
          put(static_cast<int>(x));
          return;
        default:
          put(x);
          return;
      }
    }
    case ValueKind::Boolean:
      // (The exact forms first: the case-insensitive comparison is the slower one.)
      if (s == "True" || EqualsNoCase(s, "true") || s == "1" || s == "-1") {
        put(true);
        return;
      }
      if (s == "False" || EqualsNoCase(s, "false") || s == "0") {
        put(false);
        return;
      }
      BadValue(def, s, OffsetOf(text), "a Boolean (True or False)");
    case ValueKind::Double:
    case ValueKind::Single: {
      const auto d = ParseFloatText(s);
      if (!d) BadValue(def, s, OffsetOf(text), "a number");
      if (def.kind == ValueKind::Single)
        put(static_cast<double>(static_cast<float>(*d)));
      else
        put(*d);
      return;
    }
    case ValueKind::Currency: {
      std::int64_t scaled = 0;
      if (ParseCurrencyText(s, scaled)) {
        put(Currency{scaled});
        return;
      }
      std::optional<Currency> amount;
      try {
        amount = Variant(s).ToCurrency();
      } catch (const TwError&) {
        amount.reset();
      }
      if (!amount) BadValue(def, s, OffsetOf(text), "an amount");
      put(*amount);
      return;
    }
    case ValueKind::Exact: {
      // Whole numbers as such, others as doubles when the double is the number written; a number
      // no double holds exactly (12345678901234567.25) keeps its text, so that it is saved as read.
      std::int64_t x = 0;
      if (ParseIntegerText(s, x)) {
        put(x);
        return;
      }
      const auto d = ParseFloatText(s);
      if (!d) BadValue(def, s, OffsetOf(text), "a number");
      if (std::isfinite(*d) && IsDecimalText(s) &&
          !(ParseDecimalValue(s) == ParseDecimalValue(ShortestText(*d)))) {
        put(s);
        return;
      }
      put(*d);
      return;
    }
    case ValueKind::DateTime:
    case ValueKind::DateOnly:
    case ValueKind::TimeOnly: {
      Date d;
      bool ok = false;
      try {
        ok = ParseDateTime(s, d, def.kind == ValueKind::DateOnly, def.kind == ValueKind::TimeOnly);
      } catch (const TwError&) {
        ok = false;  // outside the dates the platform can hold
      }
      if (!ok) {
        BadValue(def, s, OffsetOf(text),
                 def.kind == ValueKind::TimeOnly ? "a time (hh:mm:ss)" : "a date (yyyy-mm-ddThh:mm:ss)");
      }
      put(d);
      return;
    }
    case ValueKind::Guid: {
      if (IsCanonicalGuid(s)) {
        put(s);
        return;
      }
      std::string g;
      if (!NormalizeGuid(s, g)) BadValue(def, s, OffsetOf(text), "a GUID");
      put(std::move(g));
      return;
    }
    case ValueKind::Binary: {
      Bytes b;
      if (def.base64 ? !DecodeBase64(s, b) : !ParseHex(s, b)) {
        BadValue(def, s, OffsetOf(text), def.base64 ? "base64 data" : "hex data (bin.hex)");
      }
      put(std::move(b));
      return;
    }
  }
  put(s);
}

void Reader::ReadRow(RowState& st, pugi::xml_node row, std::vector<Variant>& values,
                     std::vector<int>* forceNull) const {
  if (++st.stamp == 0) {
    std::fill(st.seen.begin(), st.seen.end(), 0);
    st.stamp = 1;
  }
  st.hint = 0;
  // An empty vector is built as the attributes come (in column order as a rule, Nulls filling the
  // gaps), each value constructed in its place; otherwise the given values are overwritten.
  const bool build = values.empty();
  if (build) values.reserve(defs_.size());
  st.others.clear();
  for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    const int col = Lookup(st, name);
    if (col < 0) {
      st.others.push_back(a);
      continue;
    }
    const auto c = static_cast<std::size_t>(col);
    if (st.seen[c] == st.stamp)
      Fail(OffsetOf(name), "attribute '" + defs_[c].xmlName + "' appears twice in a row");
    st.seen[c] = st.stamp;
    st.hint = col + 1;
    if (build && c >= values.size()) {
      while (values.size() < c) values.emplace_back(Variant::Null());
      ReadValue(defs_[c], a.value(), std::strlen(a.value()),
                [&](auto&& x) { values.emplace_back(std::forward<decltype(x)>(x)); });
    } else {
      ReadValue(defs_[c], a.value(), std::strlen(a.value()),
                [&](auto&& x) { values[c] = Variant(std::forward<decltype(x)>(x)); });
    }
  }
  if (build) values.resize(defs_.size(), Variant::Null());
  if (!st.others.empty()) ReadOtherAttributes(st, row, forceNull);
}

bool Reader::ReadPlainRow(RowState& st, const char*& p, const char* end, std::vector<Variant>& values) const {
  if (++st.stamp == 0) {
    std::fill(st.seen.begin(), st.seen.end(), 0);
    st.stamp = 1;
  }
  st.hint = 0;
  values.reserve(defs_.size());
  for (;;) {
    const char* const spaceFrom = p;
    while (p < end && PlainSpace(*p)) ++p;
    if (p == end) return false;
    if (*p == '/') {
      if (p + 1 == end || p[1] != '>') return false;
      p += 2;
      break;
    }
    // An attribute, after white space. Rows give their columns in order: the next few columns' names
    // are tried first; a name is whole when '=' or white space follows it.
    if (p == spaceFrom) return false;
    const char* const name = p;
    int col = -1;
    const auto endsName = [&](const char* at) { return at < end && (*at == '=' || PlainSpace(*at)); };
    for (std::size_t k = static_cast<std::size_t>(st.hint);
         k < defs_.size() && k < static_cast<std::size_t>(st.hint) + 4; ++k) {
      const std::string& x = defs_[k].xmlName;
      if (defs_[k].plainName && static_cast<std::size_t>(end - p) > x.size() && SameBytes(p, x) &&
          endsName(p + x.size())) {
        col = static_cast<int>(k);
        p += x.size();
        break;
      }
    }
    if (col < 0) {
      if (!kPlain.nameStart[static_cast<unsigned char>(*p)]) return false;
      while (p < end && kPlain.name[static_cast<unsigned char>(*p)]) ++p;
      if (!endsName(p)) return false;
      const auto it = byName_.find(std::string_view(name, static_cast<std::size_t>(p - name)));
      if (it == byName_.end()) return false;  // an attribute that is no column: the parser's way reads it
      col = it->second;
    }
    // A namespace declaration could change what the row is: the parser's way decides.
    const auto nameLength = static_cast<std::size_t>(p - name);
    if (nameLength >= 5 && std::memcmp(name, "xmlns", 5) == 0 && (nameLength == 5 || name[5] == ':'))
      return false;
    while (p < end && PlainSpace(*p)) ++p;
    if (p == end || *p != '=') return false;
    ++p;
    while (p < end && PlainSpace(*p)) ++p;
    if (p == end || (*p != '"' && *p != '\'')) return false;
    const char quote = *p++;
    const char* const value = p;
    // The closing quote; as a rule nothing in the value needs decoding on the way.
    const char* close = nullptr;
    bool plain = true;
#if defined(__SSE2__)
    {
      const __m128i q = _mm_set1_epi8(quote), amp = _mm_set1_epi8('&'),
                    high = _mm_set1_epi8(static_cast<char>(0xE0));
      const __m128i zero = _mm_setzero_si128();
      while (end - p >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The quote, '&', or a byte below 0x20 (tab and line ends: the others are refused before).
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, q), _mm_cmpeq_epi8(w, amp)),
                                         _mm_cmpeq_epi8(_mm_and_si128(w, high), zero));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
          p += std::countr_zero(mask);
          break;
        }
        p += 16;
      }
    }
#endif
    while (p < end && *p != quote && !kPlain.changes[static_cast<unsigned char>(*p)]) ++p;
    if (p < end && *p == quote) {
      close = p;
    } else {
      plain = false;
      close = static_cast<const char*>(std::memchr(p, quote, static_cast<std::size_t>(end - p)));
      if (close == nullptr) return false;
    }
    p = close + 1;
    const char* text = value;
    std::size_t length = static_cast<std::size_t>(close - value);
    if (!plain) {
      if (!DecodePlainValue(value, close, st.decoded)) return false;
      text = st.decoded.data();
      length = st.decoded.size();
    }
    // From here on as ReadRow.
    const auto c = static_cast<std::size_t>(col);
    if (st.seen[c] == st.stamp)
      Fail(OffsetOf(name), "attribute '" + defs_[c].xmlName + "' appears twice in a row");
    st.seen[c] = st.stamp;
    st.hint = col + 1;
    if (c >= values.size()) {
      while (values.size() < c) values.emplace_back(Variant::Null());
      ReadValue(defs_[c], text, length, [&](auto&& x) { values.emplace_back(std::forward<decltype(x)>(x)); });
    } else {
      ReadValue(defs_[c], text, length, [&](auto&& x) { values[c] = Variant(std::forward<decltype(x)>(x)); });
    }
  }
  values.resize(defs_.size(), Variant::Null());
  return true;
}

bool Reader::ReadPlainRows(const char* text, std::size_t size, const Scope* dataScope, RowState& st,
                           std::vector<Row>& out) {
  const std::uint64_t columns = std::max<std::uint64_t>(defs_.size(), 1);
  std::uint64_t spent = 0;
  const auto giveUp = [&] {
    out.clear();
    values_ -= spent;
    return false;
  };
  // The rows' element name as written, once it is known to name a row where it stands (in the data
  // section's scope: a row that declares a namespace itself is left to the parser).
  std::string_view rowName;
  const char* p = text;
  const char* const end = text + size;
  for (;;) {
    while (p < end && PlainSpace(*p)) ++p;
    if (p == end) break;
    if (*p != '<') return giveUp();
    const char* const nameFrom = ++p;
    if (p == end || !kPlain.nameStart[static_cast<unsigned char>(*p)]) return giveUp();
    while (p < end && kPlain.name[static_cast<unsigned char>(*p)]) ++p;
    const std::string_view name(nameFrom, static_cast<std::size_t>(p - nameFrom));
    if (rowName.empty()) {
      const std::size_t colon = name.find(':');
      const std::string_view prefix =
          colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
      const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      if (local != rowLocal_) return giveUp();
      bool found = false;
      std::string_view ns;
      for (const Scope* sc = dataScope; sc != nullptr && !found; sc = sc->parent) {
        if (prefix.empty()) {
          if (sc->hasDefault) found = true, ns = sc->defaultNs;
          continue;
        }
        const auto it = sc->prefixes.find(prefix);
        if (it != sc->prefixes.end()) found = true, ns = it->second;
      }
      if (!found && !prefix.empty()) return giveUp();
      if (ns != rowNs_) return giveUp();
      rowName = name;
    } else if (name != rowName) {
      return giveUp();
    }
    spent += columns;
    if ((values_ += columns) > budget_) return giveUp();  // the parser's way reports it
    Row& row = out.emplace_back();
    row.status = adRecUnmodified;
    if (!ReadPlainRow(st, p, end, row.values)) return giveUp();
  }
  return true;
}

void Reader::ReadOtherAttributes(RowState& st, pugi::xml_node row, std::vector<int>* forceNull) const {
  const std::vector<pugi::xml_attribute>& others_ = st.others;
  // Not columns of the schema: ignored, once each. Duplicates are found by sorting (a row may
  // carry any number of such attributes; each costs the same).
  std::vector<std::string_view> names;
  names.reserve(others_.size());
  std::vector<pugi::xml_attribute> prefixed;
  bool declares = false;
  for (pugi::xml_attribute a : others_) {
    const std::string_view name = a.name();
    if (name.size() > kMaxNameBytes) Fail(OffsetOf(a.name()), "an attribute name is longer than accepted");
    if (std::strlen(a.value()) > kMaxValueBytes)
      Fail(OffsetOf(a.name()), "an attribute value is longer than accepted");
    names.push_back(name);
    if (name.substr(0, 5) == "xmlns" && (name.size() == 5 || name[5] == ':')) {
      declares = true;
    } else if (name.find(':') != std::string_view::npos) {
      prefixed.push_back(a);
    }
  }
  if (names.size() > 1) {
    std::sort(names.begin(), names.end());
    const auto dup = std::adjacent_find(names.begin(), names.end());
    if (dup != names.end()) {
      const auto it = std::find_if(others_.begin(), others_.end(),
                                   [&](pugi::xml_attribute a) { return *dup == a.name(); });
      Fail(OffsetOf(it->name()), "attribute '" + std::string(*dup) + "' appears twice in a row");
    }
  }
  // The row's own declarations (rarely any) over those of its parent; nothing is remembered, so
  // that rows can be read on several threads.
  const Scope* parent = st.parentScope != nullptr ? st.parentScope : ScopeOf(row.parent());
  Scope own;
  const Scope* scope = parent;
  if (declares) {
    own.parent = parent;
    for (pugi::xml_attribute a : others_) {
      const char* name = a.name();
      if (std::strncmp(name, "xmlns", 5) != 0) continue;
      if (name[5] == '\0') {
        own.hasDefault = true;
        own.defaultNs = a.value();
      } else if (name[5] == ':') {
        own.prefixes[std::string_view(name + 6)] = a.value();
      }
    }
    scope = &own;
    // The row's own declarations could change what it is.
    const std::string_view element = row.name();
    const std::size_t colon = element.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : element.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? element : element.substr(colon + 1);
    if (local != rowLocal_ || Resolve(scope, prefix, OffsetOf(row), "the row") != rowNs_) {
      Fail(OffsetOf(row), "an element in a data section redeclares the row namespace");
    }
  }
  if (prefixed.empty()) return;
  CheckExpandedNames(scope, prefixed, row);
  for (pugi::xml_attribute a : prefixed) {
    const QName q = AttributeNameIn(scope, a);
    if (q.ns != kNsRowset || q.local != "forcenull" || forceNull == nullptr) continue;
    const std::string_view list = a.value();
    std::size_t i = 0;
    while (i < list.size()) {
      while (i < list.size() && list[i] == ' ') ++i;
      std::size_t j = i;
      while (j < list.size() && list[j] != ' ') ++j;
      if (j > i) {
        const auto it = byName_.find(list.substr(i, j - i));
        if (it == byName_.end()) {
          Fail(OffsetOf(a.value()),
               "rs:forcenull names an unknown column '" + std::string(list.substr(i, j - i)) + "'");
        }
        forceNull->push_back(it->second);
      }
      i = j;
    }
  }
}

void Reader::Spend(pugi::xml_node row) {
  // Each row holds one value per column (a changed row two: its original values and its own).
  const std::uint64_t spent = values_ += std::max<std::uint64_t>(defs_.size(), 1);
  if (spent > budget_) {
    const std::uint64_t columns = std::max<std::uint64_t>(defs_.size(), 1);
    Fail(OffsetOf(row),
         fmt::format("the rows hold more values than a file of this size may hold ({} rows of {} "
                     "columns; at most {} + {} per byte of the file)",
                     spent / columns, defs_.size(), kValueBudgetBase, kValueBudgetPerByte));
  }
}

void Reader::ReadData(pugi::xml_node data) {
  ReadSection(data.first_child(), ScopeOf(data), 25000);
}

void Reader::ReadSection(pugi::xml_node first, const Scope* parentScope, std::size_t rowsPerThread) {
  const std::size_t columns = defs_.size();
  // Rows are built in their place (a load that fails drops the whole store).
  // The rows of the data section itself (nearly all of them) take their places now and are read
  // afterwards, all at once; the rows of pending changes are read as they come.
  std::vector<RowWork> work;
  const auto plainRow = [&](pugi::xml_node n, RecordStatusEnum status) {
    Spend(n);
    Row& r = W().out->emplace_back();
    r.status = status;
    ReadRow(W().rows, n, r.values, nullptr);
  };
  constexpr int kDepth = 3;  // of rs:data's children (xml, rs:data, child)
  for (pugi::xml_node n = first; n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (IsRow(n)) {
      Spend(n);
      work.push_back({W().out->size(), n});
      W().out->emplace_back().status = adRecUnmodified;
      if (n.first_child()) CheckTree(n, kDepth);  // rows have no content as a rule
      continue;
    }
    CheckDuplicates(n);  // (CheckTree leaves the children of data sections to this walk)
    CheckTree(n, kDepth);
    const QName q = ElementName(n);
    if (q.ns != kNsRowset) continue;  // elements of other vocabularies are ignored
    if (q.local == "insert" || q.local == "delete") {
      const RecordStatusEnum status = q.local == "insert" ? adRecNew : adRecDeleted;
      for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
        if (IsRow(r)) {
          plainRow(r, status);
        } else if (r.type() == pugi::node_element) {
          CheckDuplicates(r);
        }
      }
    } else if (q.local == "update") {
      std::optional<std::vector<Variant>> original;
      std::size_t originalOffset = kNoOffset;
      for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element) continue;
        if (Is(r, kNsRowset, "original")) {
          CheckDuplicates(r);
          if (original) Fail(OffsetOf(r), "rs:original is not followed by the changed row");
          pugi::xml_node only;
          int count = 0;
          for (pugi::xml_node k = r.first_child(); k; k = k.next_sibling()) {
            if (IsRow(k)) {
              only = k;
              ++count;
            } else if (k.type() == pugi::node_element) {
              CheckDuplicates(k);
            }
          }
          if (count != 1) Fail(OffsetOf(r), "rs:original must hold exactly one row");
          Spend(only);
          original.emplace(columns, Variant::Null());
          ReadRow(W().rows, only, *original, nullptr);
          originalOffset = OffsetOf(r);
        } else if (IsRow(r)) {
          if (!original) Fail(OffsetOf(r), "a changed row in rs:update has no rs:original before it");
          Spend(r);
          Row row;
          row.values = *original;
          std::vector<int> nulls;
          ReadRow(W().rows, r, row.values, &nulls);  // columns absent from the changed row are unchanged
          for (int c : nulls) row.values[static_cast<std::size_t>(c)] = Variant::Null();
          row.original = std::make_unique<std::vector<Variant>>(std::move(*original));
          row.status = adRecModified;
          original.reset();
          W().out->push_back(std::move(row));
        } else {
          CheckDuplicates(r);
        }
      }
      if (original) Fail(originalOffset, "rs:original is not followed by the changed row");
    }
  }
  ReadRows(work, parentScope, rowsPerThread);
}

void Reader::ReadRows(const std::vector<RowWork>& work, const Scope* parentScope, std::size_t rowsPerThread) {
  // Converting the values is most of a load's work; a file of many rows is read by several threads,
  // each over its own part of the rows (the tree and everything else they read is not changed).
  const unsigned cores = UsableCores();
  const std::size_t threads = std::min<std::size_t>({4, cores, work.size() / rowsPerThread});
  std::vector<Row>& out = *W().out;
  const auto readRange = [&](RowState& st, std::size_t from, std::size_t to, std::exception_ptr& failure) {
    for (std::size_t i = from; i < to; ++i) {
      try {
        ReadRow(st, work[i].node, out[work[i].slot].values, nullptr);
      } catch (...) {
        failure = std::current_exception();
        return;
      }
    }
  };
  if (threads < 2) {
    std::exception_ptr failure;
    W().rows.parentScope = parentScope;
    readRange(W().rows, 0, work.size(), failure);
    W().rows.parentScope = nullptr;
    if (failure) std::rethrow_exception(failure);
    return;
  }
  std::vector<RowState> states(threads);
  std::vector<std::exception_ptr> failures(threads);
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      states[t].seen.assign(defs_.size(), 0);
      states[t].parentScope = parentScope;
      const std::size_t from = work.size() * t / threads, to = work.size() * (t + 1) / threads;
      pool.emplace_back([&, t, from, to] { readRange(states[t], from, to, failures[t]); });
    }
  }
  for (std::size_t t = 0; t < threads; ++t) {
    if (failures[t]) std::rethrow_exception(failures[t]);  // parts in row order: the first failing row
  }
}

void Reader::RunWhole() {
  pugi::xml_document doc;
  const unsigned flags = pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(base_, size_, flags, pugi::encoding_utf8);
  if (!parsed) {
    Fail(parsed.offset >= 0 ? static_cast<std::size_t>(parsed.offset) : kNoOffset,
         std::string("the XML is not well-formed (") + parsed.description() + ")");
  }
  const pugi::xml_node root = doc.document_element();
  if (!root) Fail(kNoOffset, "the file holds no XML element");

  pugi::xml_node schema, data;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (!schema && Is(n, kNsSchema, "Schema")) {
      schema = n;
    } else if (Is(n, kNsRowset, "data")) {
      if (data) Fail(OffsetOf(n), "the file has more than one rs:data section");
      data = n;
    }
  }
  if (!schema)
    Fail(OffsetOf(root), "this is not a persisted recordset: no schema section (s:Schema) was found");
  CheckTree(root, 1, data);
  ReadSchema(schema);
  if (data) ReadData(data);
}

// Whether a 16-bit mask has an odd number of bits set (without the population count instruction,
// which the baseline instruction set lacks).
inline unsigned OddBits(unsigned mask) {
  mask ^= mask >> 8;
  mask ^= mask >> 4;
  mask ^= mask >> 2;
  mask ^= mask >> 1;
  return mask & 1u;
}

// The '>' that ends the start tag whose attributes begin at k: the first one outside a quoted value
// (n when there is none).
std::size_t TagEnd(const char* p, std::size_t k, std::size_t n) {
  const std::size_t from = k;
#if defined(__SSE2__)
  // As a rule the values of a tag use one kind of quote and hold no '>': the first '>' ends the tag
  // when an even number of quotes of that one kind stands before it. Sixteen bytes at a time; the
  // quotes' masks are folded together (the parity of their count is that of the folded mask).
  {
    const __m128i dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''), gt = _mm_set1_epi8('>');
    unsigned singles = 0, doubles = 0, anySingles = 0, anyDoubles = 0;
    std::size_t i = k;
    while (i + 16 <= n) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      auto s1 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, sq)));
      auto d1 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, dq)));
      const auto g = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, gt)));
      if (g != 0) {
        const unsigned before = (g & (0u - g)) - 1;  // the bytes before the first '>'
        s1 &= before;
        d1 &= before;
      }
      singles ^= s1;
      doubles ^= d1;
      anySingles |= s1;
      anyDoubles |= d1;
      if (g != 0) {
        if ((anySingles == 0 || anyDoubles == 0) && OddBits(singles) == 0 && OddBits(doubles) == 0) {
          return i + static_cast<std::size_t>(std::countr_zero(g));
        }
        break;  // a '>' inside a value, or both kinds of quotes: read the tag value by value
      }
      i += 16;
    }
  }
#endif
  // Value by value: each quoted value is skipped to its closing quote.
  k = from;
  for (;;) {
    while (k < n && p[k] != '"' && p[k] != '\'' && p[k] != '>') ++k;
    if (k >= n || p[k] == '>') return k;
    const void* close = std::memchr(p + k + 1, p[k], n - k - 1);
    if (close == nullptr) return n;
    k = static_cast<std::size_t>(static_cast<const char*>(close) - p) + 1;
  }
}

// Finds the data section (the one element named "data" below the document element) by a light walk
// over the markup, and cuts its content after whole elements of about chunkBytes. False when the
// file is not laid out so (or not well-formed): it is then read as one document.
bool Reader::Scan(std::size_t chunkBytes, Layout& layout) const {
  const char* const p = base_;
  const std::size_t n = size_;
  const auto find = [&](std::size_t from, std::string_view what) {
    const std::string_view rest(p + std::min(from, n), n - std::min(from, n));
    const std::size_t at = rest.find(what);
    return at == std::string_view::npos ? n : from + at;
  };
  std::size_t i = 0, pieceFrom = 0;
  int depth = 0, candidates = 0;
  bool inData = false;
  const auto maybeCut = [&](std::size_t after) {
    if (inData && depth == 2 && after - pieceFrom >= chunkBytes) {
      layout.cuts.push_back(after);
      pieceFrom = after;
    }
  };
  while (i < n) {
    // The next tag: as a rule a line end and a few tabs away.
    const std::size_t near = std::min(n, i + 8);
    while (i < near && p[i] != '<') ++i;
    if (i == near) {
      const void* lt = std::memchr(p + i, '<', n - i);
      if (lt == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(lt) - p);
    }
    if (i + 1 >= n) return false;
    const char c = p[i + 1];
    if (c == '?') {
      // A declaration at the top of a piece would be taken as the piece's own.
      if (inData && depth == 2 && n - i >= 6 && EqualsNoCase(std::string_view(p + i + 2, 3), "xml"))
        return false;
      const std::size_t end = find(i + 2, "?>");
      if (end >= n) return false;
      i = end + 2;
    } else if (c == '!') {
      const std::string_view rest(p + i, std::min<std::size_t>(n - i, 9));
      std::size_t end = n;
      if (rest.substr(0, 4) == "<!--")
        end = find(i + 4, "-->") + 3;
      else if (rest == "<![CDATA[")
        end = find(i + 9, "]]>") + 3;
      if (end > n) return false;
      i = end;
    } else if (c == '/') {
      const std::size_t end = find(i + 2, ">");
      if (end >= n || depth == 0) return false;
      --depth;
      if (inData && depth == 1) {
        layout.contentTo = i;
        inData = false;
      }
      i = end + 1;
      maybeCut(i);
    } else {
      const std::size_t nameFrom = i + 1;
      std::size_t k = nameFrom;
      while (k < n && p[k] != '>' && p[k] != '/' && p[k] != ' ' && p[k] != '\t' && p[k] != '\r' &&
             p[k] != '\n')
        ++k;
      const std::string_view name(p + nameFrom, k - nameFrom);
      k = TagEnd(p, k, n);
      if (k >= n) return false;
      const bool selfClosing = p[k - 1] == '/';
      ++depth;
      i = k + 1;
      if (depth == 2) {
        const std::size_t colon = name.find(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == "data") {
          if (++candidates > 1 || selfClosing) return false;
          inData = true;
          layout.nameOffset = nameFrom;
          layout.contentFrom = pieceFrom = i;
        }
      }
      if (selfClosing) {
        --depth;
        maybeCut(i);
      }
    }
  }
  return depth == 0 && candidates == 1 && !inData;
}

// The schema and everything around the data section are parsed as one document without the data
// section's content; the content is then parsed and read piece by piece, each a copy of its own, so
// that the tree of the whole data section is never held. False when the file is not laid out so.
bool Reader::RunInPieces(std::size_t chunkBytes) {
  Layout layout;
  if (!Scan(chunkBytes, layout)) return false;
  const unsigned flags = pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol;
  std::string outline;
  outline.reserve(layout.contentFrom + (size_ - layout.contentTo));
  outline.append(base_, layout.contentFrom).append(base_ + layout.contentTo, size_ - layout.contentTo);
  segments_.push_back({outline.data(), outline.data() + layout.contentFrom, 0});
  segments_.push_back(
      {outline.data() + layout.contentFrom, outline.data() + outline.size(), layout.contentTo});
  pugi::xml_document doc;
  if (!doc.load_buffer_inplace(outline.data(), outline.size(), flags, pugi::encoding_utf8)) return false;
  const pugi::xml_node root = doc.document_element();
  if (!root) return false;
  pugi::xml_node schema, data;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (!schema && Is(n, kNsSchema, "Schema")) {
      schema = n;
    } else if (Is(n, kNsRowset, "data")) {
      if (data) return false;
      data = n;
    }
  }
  if (!schema || !data || OffsetOf(data) != layout.nameOffset) return false;
  CheckTree(root, 1, data);
  ReadSchema(schema);
  const Scope* dataScope = ScopeOf(data);

  // The pieces are read by several threads, each taking the next piece not yet taken and reading
  // it whole (parse, checks, values) into rows of its own; the rows then go to the store in file
  // order. Any failure stops the others: the file is then read again as one document.
  layout.cuts.push_back(layout.contentTo);
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (std::size_t from = layout.contentFrom; const std::size_t to : layout.cuts) {
    if (to > from) pieces.emplace_back(from, to);
    from = to;
  }
  std::vector<std::vector<Row>> results(pieces.size());
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  std::exception_ptr fatal;  // other than a load failure (out of memory): raised as it is
  std::mutex fatalLock;
  const auto work = [&] {
    Walk walk;
    walk.rows.seen.assign(defs_.size(), 0);
    current_ = &walk;
    std::string piece;
    for (std::size_t k = next++; k < pieces.size() && !failed; k = next++) {
      const auto [from, to] = pieces[k];
      try {
        if (ReadPlainRows(base_ + from, to - from, dataScope, walk.rows, results[k])) continue;
        piece.assign(base_ + from, to - from);
        walk.piece = {piece.data(), piece.data() + piece.size(), from};
        pugi::xml_document part;
        if (!part.load_buffer_inplace(piece.data(), piece.size(), flags | pugi::parse_fragment,
                                      pugi::encoding_utf8)) {
          failed = true;
          break;
        }
        // Nodes of an earlier piece may have had the addresses of this one's.
        walk.scopes.clear();
        walk.scopeStore.clear();
        walk.cacheParent = {};
        walk.cacheRowName = nullptr;
        walk.pieceScope = dataScope;
        walk.out = &results[k];
        ReadSection(part.first_child(), dataScope, static_cast<std::size_t>(-1));
      } catch (const TwError&) {
        failed = true;
      } catch (...) {
        const std::lock_guard lock(fatalLock);
        if (!fatal) fatal = std::current_exception();
        failed = true;
      }
    }
    walk.piece = {nullptr, nullptr, 0};
    current_ = nullptr;
  };
  const unsigned cores = UsableCores();
  const std::size_t threads = std::min<std::size_t>({4, cores, pieces.size()});
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  // The threads' heaps keep the pages of what the parse let go (the pieces' trees and copies): they
  // go back to the system now rather than stay resident beside the rows read.
  if (threads > 1) malloc_trim(0);
  if (fatal) std::rethrow_exception(fatal);
  if (failed) return false;
  std::size_t total = store_.rows.size();
  for (const auto& r : results) total += r.size();
  store_.rows.reserve(total);
  for (auto& r : results) {
    std::move(r.begin(), r.end(), std::back_inserter(store_.rows));
    std::vector<Row>().swap(r);
  }
  inPieces_ = true;
  return true;
}

void Reader::Run(char* data, std::size_t count, std::size_t chunkBytes) {
  Decode(data, count);
  Prescan();
  budget_ = kValueBudgetBase + kValueBudgetPerByte * static_cast<std::uint64_t>(size_);
  if (chunkBytes != 0) {
    const std::size_t warningsBefore = warnings_.size();
    try {
      if (RunInPieces(chunkBytes)) return;
    } catch (const TwError&) {
      // Read again as one document below: its failure is the one reported.
    }
    // Back to the state before the attempt (the bytes were only copied, never parsed in place).
    warnings_.resize(warningsBefore);
    store_.columns.clear();
    store_.rows.clear();
    store_.rows.shrink_to_fit();
    store_.fileUpdatable = false;
    segments_.clear();
    rowNs_.clear();
    rowLocal_.clear();
    defs_.clear();
    byName_.clear();
    whole_ = Walk{};
    whole_.out = &store_.rows;
    values_ = 0;
  }
  RunWhole();
}

// The data section is read in pieces of about this many bytes.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;

}  // namespace

void Load(std::string bytes, const std::string& sourceName, RowStore& store,
          std::vector<std::string>& warnings) {
  Reader reader(sourceName, store, warnings);
  reader.Run(std::move(bytes), kChunkBytes);
}

void Load(FileBytes bytes, const std::string& sourceName, RowStore& store,
          std::vector<std::string>& warnings) {
  Reader reader(sourceName, store, warnings);
  reader.Run(std::move(bytes), kChunkBytes);
}

bool LoadWithPieces(std::string bytes, const std::string& sourceName, RowStore& store,
                    std::vector<std::string>& warnings, std::size_t chunkBytes) {
  Reader reader(sourceName, store, warnings);
  reader.Run(std::move(bytes), chunkBytes);
  return reader.readInPieces();
}

}  // namespace tw::ado::xmlpersist
