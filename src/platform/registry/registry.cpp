/*
 * Turns the text of an exported registry file into an in-memory tree of keys and values and
 * answers lookups in it without regard to case. Load reads the file's bytes and Parse decodes
 * them, checks the header and builds the tree line by line, with ParseData handling the right side
 * of each value. Current keeps one parsed tree for the process behind a mutex, reading it again
 * when the path changes or after Reload. Key::Open takes a shared reference to that tree, so an
 * open key keeps answering from it even after a reload.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/error.h"
#include "core/text.h"
#include "platform/codepage/codepage.h"

namespace tw::registry {

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

struct HiveName {
  Long hive;
  const char* name;
  const char* shortName;
};
// The long name is also the map key of the hive under the root node, so the two spellings in a
// file, HKLM and HKEY_LOCAL_MACHINE, end up in the same tree. The names must stay in upper case,
// because HiveOfName compares them with upper-cased input.
constexpr HiveName kHives[] = {
    {kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},     {kCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},   {kUsers, "HKEY_USERS", "HKU"},
    {kCurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
};

const char* HiveNameOf(Long hive) {
  for (const auto& h : kHives) {
    if (h.hive == hive) return h.name;
  }
  return nullptr;
}

// The names of a key path, split at backslashes (empty names, as of a leading, trailing or doubled
// backslash, are dropped).
std::vector<std::string_view> KeyNames(std::string_view path) {
  // The names are views into the path, so the caller's string must stay unchanged while they are
  // in use. For example, "\SOFTWARE\\X" gives SOFTWARE and X.
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const size_t cut = path.find('\\');
    const std::string_view name = path.substr(0, cut);
    if (!name.empty()) names.push_back(name);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return names;
}

// The full name of a hive given as written in a file ("HKLM" or "hkey_local_machine"), or nullptr.
const char* HiveOfName(std::string_view name) {
  const std::string upper = ToUpper(name);
  for (const auto& h : kHives) {
    if (upper == h.name || upper == h.shortName) return h.name;
  }
  return nullptr;
}

// Parse raises through here when a limit is exceeded or a line holds a NUL, which gives up the
// whole file. Lines that are merely malformed are skipped there instead.
[[noreturn]] void LineError(size_t line, const std::string& what) {
  Raise(errnum::InvalidProcedureCall, "registry", "line " + std::to_string(line) + ": " + what);
}

// Brings the file to UTF-8. The byte order marks are tested first; without one, text that is valid
// UTF-8 is taken as it is and anything else is read as Windows-1252. The order matters, since a
// Windows-1252 reading would also accept UTF-8 bytes and garble them.
std::string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return codepage::ToUtf8(bytes.substr(2), codepage::kUtf16LE);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return codepage::ToUtf8(bytes, codepage::kWindows1252);
}

// The lines of a text one after another, without their line ends (CR, LF or CR LF).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}
  // The line handed out is a view into the text given to the constructor, which must outlive it. A
  // line end at the very end of the text yields no extra empty line, so "a\r\nb\n" gives two
  // lines.
  bool Next(std::string_view& line) {
    if (pos_ == end_) return false;
    const char* stop = pos_;
    while (stop != end_ && *stop != '\r' && *stop != '\n') ++stop;
    line = std::string_view(pos_, static_cast<size_t>(stop - pos_));
    pos_ = stop;
    if (pos_ != end_) {
      if (*pos_ == '\r' && pos_ + 1 != end_ && pos_[1] == '\n') ++pos_;
      ++pos_;
    }
    ++number_;
    return true;
  }
  // Passes over blank lines (nothing but spaces and tabs) without handing them out.
  void SkipBlank() {
    const char* p = pos_;
    size_t lines = 0;
    // Start of the line being scanned. The position goes back to it at the end, so a line with
    // content keeps its leading blanks, and a last line of blanks without a line end is still
    // handed out by Next.
    const char* lineStart = p;
    while (p != end_) {
      const char c = *p;
      if (c == '\n' || c == '\r') {
        if (c == '\r' && p + 1 != end_ && p[1] == '\n') ++p;
        ++p;
        ++lines;
        lineStart = p;
      } else if (c == ' ' || c == '\t') {
        ++p;
      } else {
        break;
      }
    }
    pos_ = lineStart;
    // Skipped lines are counted too, so Number still matches the line in the file for error
    // messages.
    number_ += lines;
  }
  size_t Number() const { return number_; }

 private:
  const char* pos_;
  const char* end_;
  size_t number_ = 0;
};

std::string_view TrimWhite(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a quoted string at s[pos] == '"'; pos ends after the closing quote. nullopt when unclosed.
std::optional<std::string> ReadQuoted(std::string_view s, size_t& pos) {
  std::string out;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out.push_back(s[++i]);
    } else if (c == '"') {
      pos = i + 1;
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// Reads comma-separated bytes of one or two hex digits, as in "1,a0" for 01 A0. Empty items are
// dropped, so a trailing comma does no harm and an empty list gives zero bytes. Three digits in
// one item or a foreign character fail the whole list.
std::optional<Bytes> ParseHexBytes(std::string_view s) {
  Bytes out;
  std::string digits;
  auto flush = [&]() -> bool {
    if (digits.empty()) return true;
    if (digits.size() > 2) return false;
    out.push_back(static_cast<std::uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
    digits.clear();
    return true;
  };
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
    } else if (c == ',') {
      if (!flush()) return std::nullopt;
    } else if (c != ' ' && c != '\t' && c != '\\') {
      return std::nullopt;
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

std::string BytesToText(const Bytes& bytes, bool unicode) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string text =
      unicode ? codepage::ToUtf8(raw, codepage::kUtf16LE) : codepage::ToUtf8(raw, codepage::kWindows1252);
  return text;
}

// String data in hex form usually carries its terminating NUL, which must not become part of the
// text. In a version 5 file, 41,00,42,00,00,00 decodes to "AB" plus a NUL and is cut to "AB".
std::string CutAtNul(std::string s) {
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

// Parses what stands after the equals sign: a quoted string, dword: or hex with an optional type
// in brackets. The unicode flag tells whether text in hex form is UTF-16LE (version 5 header) or
// Windows-1252 (REGEDIT4). On nullopt the caller skips the line, so an earlier value of that name
// stays.
std::optional<Value> ParseData(std::string_view data, bool unicode) {
  Value v;
  if (!data.empty() && data.front() == '"') {
    size_t pos = 0;
    auto text = ReadQuoted(data, pos);
    if (!text) return std::nullopt;
    v.kind = Value::Kind::String;
    v.text = *text;
    return v;
  }
  // Eight characters are enough to recognise the prefixes, which spares a lower-case copy of a hex
  // value that may be megabytes long.
  const std::string lower = ToLower(data.substr(0, std::min<size_t>(data.size(), 8)));
  if (lower.rfind("dword:", 0) == 0) {
    const std::string_view digits = TrimWhite(data.substr(6));
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    for (char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    v.kind = Value::Kind::Dword;
    v.number = std::strtoul(std::string(digits).c_str(), nullptr, 16);
    return v;
  }
  if (lower.rfind("hex", 0) != 0) return std::nullopt;
  size_t pos = 3;
  // A plain "hex:" has no type in brackets and means binary, type 3.
  unsigned long type = 3;
  if (pos < data.size() && data[pos] == '(') {
    const size_t close = data.find(')', pos);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string t(data.substr(pos + 1, close - pos - 1));
    char* end = nullptr;
    // The type itself is hexadecimal, so hex(b) selects type 11, the 64-bit number.
    type = std::strtoul(t.c_str(), &end, 16);
    if (t.empty() || end == nullptr || *end != '\0') return std::nullopt;
    pos = close + 1;
  }
  if (pos >= data.size() || data[pos] != ':') return std::nullopt;
  auto bytes = ParseHexBytes(data.substr(pos + 1));
  if (!bytes) return std::nullopt;
  switch (type) {
    case 1:
    case 2:
      v.kind = type == 1 ? Value::Kind::String : Value::Kind::ExpandString;
      v.text = CutAtNul(BytesToText(*bytes, unicode));
      break;
    // The strings are separated by NULs and the first empty one ends the list. "a", NUL, "b", NUL,
    // NUL gives two strings; a last string without its NUL is still added after the loop.
    case 7: {
      v.kind = Value::Kind::MultiString;
      const std::string all = BytesToText(*bytes, unicode);
      std::string current;
      for (char c : all) {
        if (c == '\0') {
          if (current.empty()) break;  // the closing empty string
          v.strings.push_back(current);
          current.clear();
        } else {
          current.push_back(c);
        }
      }
      if (!current.empty()) v.strings.push_back(current);
      break;
    }
    case 4:
    case 5:
      if (bytes->size() != 4) return std::nullopt;
      v.kind = Value::Kind::Dword;
      // Type 4 stores the lowest byte first and type 5 the highest, so 01,00,00,00 as hex(4) and
      // 00,00,00,01 as hex(5) both give 1.
      v.number = type == 4 ? (std::uint64_t{(*bytes)[0]} | std::uint64_t{(*bytes)[1]} << 8 |
                              std::uint64_t{(*bytes)[2]} << 16 | std::uint64_t{(*bytes)[3]} << 24)
                           : (std::uint64_t{(*bytes)[3]} | std::uint64_t{(*bytes)[2]} << 8 |
                              std::uint64_t{(*bytes)[1]} << 16 | std::uint64_t{(*bytes)[0]} << 24);
      break;
    case 0xb:
      if (bytes->size() != 8) return std::nullopt;
      v.kind = Value::Kind::Qword;
      for (size_t i = 0; i < 8; ++i) v.number |= std::uint64_t{(*bytes)[i]} << (8 * i);
      break;
    default:
      // Types without a case of their own keep their raw bytes as Binary, so the type number
      // itself is lost.
      v.kind = type == 0 ? Value::Kind::None : Value::Kind::Binary;
      v.bytes = std::move(*bytes);
      break;
  }
  return v;
}

// The mutex guards the other fields. The tree is const and shared, so a caller of Current can go
// on reading it after the lock is released and even after another tree has taken its place.
struct State {
  std::mutex mutex;
  std::string setting;     // SetRegistryFile
  std::string loadedPath;  // the path Current() was read from
  bool loaded = false;
  std::shared_ptr<const Registry> registry;
  std::string problem;
};
State& TheState() {
  static State state;
  return state;
}

}  // namespace

// Expandable strings are returned as stored, with their %NAME% parts unexpanded. Binary and None
// values both come out as their bytes.
Variant Value::ToVariant() const {
  switch (kind) {
    case Kind::String:
    case Kind::ExpandString:
      return Variant(text);
    case Kind::Dword:
      // The 32 bits are taken as a signed number, so dword:ffffffff gives -1.
      return Variant(static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(number))));
    case Kind::Qword:
      return Variant(static_cast<std::int64_t>(number));
    case Kind::MultiString: {
      List list;
      for (const auto& s : strings) list.emplace_back(s);
      return Variant(std::move(list));
    }
    default:
      return Variant(bytes);
  }
}

Registry::Registry() : root_(std::make_unique<Node>()) {}
Registry::~Registry() = default;
// Moving takes the root node along, so a moved-from Registry can only be destroyed or assigned to;
// a lookup in it would follow a null root.
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

// The subkey of that folded name, made when it is missing.
Registry::Node* Registry::Child(Node& parent, const std::string& folded) {
  // Nodes are held by pointer, so adding siblings does not move them and the caller's node pointer
  // stays valid until the node is erased.
  auto it = parent.children.find(folded);
  if (it == parent.children.end()) it = parent.children.emplace(folded, std::make_unique<Node>()).first;
  return it->second.get();
}

Registry Registry::Parse(std::string_view fileBytes) {
  const std::string text = DecodeFile(fileBytes);
  LineReader lines(text);
  std::string_view raw;
  bool found = false;
  while ((found = lines.Next(raw)) && TrimWhite(raw).empty()) {
  }
  if (!found) Raise(errnum::InvalidProcedureCall, "registry", "Not an exported registry file");
  const std::string_view header = TrimWhite(raw);
  // The header is compared exactly, case included. It decides how text inside hex values is
  // decoded, while the encoding of the file itself was settled by DecodeFile.
  const bool unicode = header == kHeader5;
  if (!unicode && header != kHeader4)
    Raise(errnum::InvalidProcedureCall, "registry", "Not an exported registry file");

  Registry reg;
  Node* current = nullptr;
  std::string line;
  for (;;) {
    lines.SkipBlank();
    if (!lines.Next(raw)) break;
    // Taken before continuation lines are joined, so an error names the line on which the value
    // starts.
    const size_t number = lines.Number();
    const std::string_view first = TrimWhite(raw);
    // Comments end at their line.
    if (first.empty() || first.front() == ';') continue;
    line.assign(first);
    // Continued lines (long hex values) end with a backslash; keys are never continued.
    if (line.front() != '[') {
      while (line.back() == '\\' && lines.Next(raw)) {
        line.pop_back();
        line += TrimWhite(raw);
        // Checked after each join, so a long run of continued lines stops at the limit instead of
        // growing the string without bound. The check after the loop covers lines that were not
        // joined.
        if (line.size() > kMaxValueLineBytes)
          LineError(number, "the value is longer than " + std::to_string(kMaxValueLineBytes >> 20) + " MiB");
        if (line.empty()) break;
      }
    }
    if (line.size() > kMaxValueLineBytes)
      LineError(number, "the line is longer than " + std::to_string(kMaxValueLineBytes >> 20) + " MiB");
    if (line.find('\0') != std::string::npos) LineError(number, "the line holds a NUL character");
    if (line.front() == '[') {
      // Cleared before anything else, because a removal may free the node it points to. It also
      // makes the values under a removed, malformed or unknown key be skipped rather than land in
      // the previous key.
      current = nullptr;
      // The last bracket closes the key, since a key name may itself contain one.
      const size_t close = line.rfind(']');
      if (close == std::string::npos) continue;
      std::string_view inner = std::string_view(line).substr(1, close - 1);
      const bool remove = !inner.empty() && inner.front() == '-';
      if (remove) inner.remove_prefix(1);
      const std::vector<std::string_view> names = KeyNames(inner);
      if (names.empty()) continue;
      const char* hive = HiveOfName(names.front());
      if (hive == nullptr) continue;
      // The hive does not count as a level.
      if (names.size() - 1 > kMaxKeyDepth)
        LineError(number, "the key is more than " + std::to_string(kMaxKeyDepth) + " levels deep");
      // The key and every key above it exist; a removal takes the key and its subkeys.
      Node* node = Child(*reg.root_, hive);
      for (size_t i = 1; i < names.size() && node != nullptr; ++i) {
        if (static_cast<size_t>(Len(names[i])) > kMaxKeyNameLength)
          LineError(number, "a key name is longer than " + std::to_string(kMaxKeyNameLength) + " characters");
        const std::string folded = ToUpper(names[i]);
        if (remove && i + 1 == names.size()) {
          node->children.erase(folded);
          node = nullptr;
        } else if (remove) {
          // A removal looks up the keys on the way without creating them; when one is missing
          // there is nothing to remove and the walk ends.
          auto it = node->children.find(folded);
          node = it == node->children.end() ? nullptr : it->second.get();
        } else {
          node = Child(*node, folded);
        }
      }
      if (!remove) current = node;
      continue;
    }
    if (current == nullptr) continue;
    std::string name;
    size_t pos = 0;
    // The default value is stored under the empty name, so a lookup with an empty value name finds
    // it.
    if (line.front() == '@') {
      pos = 1;
    } else if (line.front() == '"') {
      auto quoted = ReadQuoted(line, pos);
      if (!quoted) continue;
      name = std::move(*quoted);
      if (static_cast<size_t>(Len(name)) > kMaxValueNameLength)
        LineError(number,
                  "the value name is longer than " + std::to_string(kMaxValueNameLength) + " characters");
    } else {
      continue;
    }
    std::string_view rest = TrimWhite(std::string_view(line).substr(pos));
    if (rest.empty() || rest.front() != '=') continue;
    rest = TrimWhite(rest.substr(1));
    const std::string folded = ToUpper(name);
    // An unquoted minus sign deletes the value set earlier in the file, while "-" in quotes is an
    // ordinary string.
    if (rest == "-") {
      current->values.erase(folded);
      continue;
    }
    // A later line for the same key and name, in whatever case, replaces the earlier value.
    if (auto value = ParseData(rest, unicode)) current->values[folded] = std::move(*value);
  }
  return reg;
}

Registry Registry::Load(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) Raise(errnum::FileNotFound, "registry", "File not found");
    Raise(errnum::PathFileAccess, "registry", std::string("Path/File access error: ") + std::strerror(errno));
  }
  // Closes the descriptor on every way out, including the errors raised below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The checks run on the open descriptor rather than the path, so they apply to the very file
  // that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    Raise(errnum::PathFileAccess, "registry", "Path/File access error: not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    Raise(errnum::PathFileAccess, "registry",
          "The file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      Raise(errnum::PathFileAccess, "registry",
            std::string("Path/File access error: ") + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // The file may grow after its size was checked, so the limit is applied again to what was
    // really read.
    if (bytes.size() > kMaxFileBytes)
      Raise(errnum::PathFileAccess, "registry",
            "The file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
  }
  return Parse(bytes);
}

const Registry::Node* Registry::FindKey(Long hive, std::string_view keyPath) const {
  const char* hiveName = HiveNameOf(hive);
  if (hiveName == nullptr) return nullptr;
  auto top = root_->children.find(hiveName);
  if (top == root_->children.end()) return nullptr;
  const std::vector<std::string_view> names = KeyNames(keyPath);
  auto walk = [&](size_t from, const Node* node) -> const Node* {
    for (size_t i = from; i < names.size() && node != nullptr; ++i) {
      auto it = node->children.find(ToUpper(names[i]));
      node = it == node->children.end() ? nullptr : it->second.get();
    }
    return node;
  };
  // The path as given comes first. The 32-bit branch is tried only when that key is missing, not
  // when the key exists but lacks the wanted value.
  if (const Node* node = walk(0, top->second.get())) return node;
  // HKEY_LOCAL_MACHINE\SOFTWARE\X of a 32-bit program: SOFTWARE\WOW6432Node\X.
  if (hive == kLocalMachine && names.size() >= 2 && ToUpper(names[0]) == "SOFTWARE" &&
      ToUpper(names[1]) != "WOW6432NODE") {
    auto sw = top->second->children.find("SOFTWARE");
    if (sw == top->second->children.end()) return nullptr;
    auto wow = sw->second->children.find("WOW6432NODE");
    if (wow == sw->second->children.end()) return nullptr;
    // Starts at the second name because WOW6432Node stands in for SOFTWARE: SOFTWARE\X\Y is looked
    // up as X\Y below it.
    return walk(1, wow->second.get());
  }
  return nullptr;
}

bool Registry::HasKey(Long hive, std::string_view keyPath) const {
  return FindKey(hive, keyPath) != nullptr;
}

const Value* Registry::Find(Long hive, std::string_view keyPath, std::string_view valueName) const {
  const Node* key = FindKey(hive, keyPath);
  if (key == nullptr) return nullptr;
  auto it = key->values.find(ToUpper(valueName));
  return it == key->values.end() ? nullptr : &it->second;
}

void SetRegistryFile(std::string path) {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.setting = std::move(path);
}

// A path from SetRegistryFile wins over the TW_REGISTRY_FILE variable, which wins over the
// default. An empty setting or variable counts as not set.
std::string RegistryFilePath() {
  {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    if (!s.setting.empty()) return s.setting;
  }
  if (const char* env = std::getenv("TW_REGISTRY_FILE"); env != nullptr && *env != '\0') return env;
  return kDefaultRegistryFile;
}

std::shared_ptr<const Registry> Current() {
  // Must come before the lock below: RegistryFilePath takes the same mutex, which is not
  // recursive.
  const std::string path = RegistryFilePath();
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  if (s.loaded && s.loadedPath == path && s.registry) return s.registry;
  s.loadedPath = path;
  s.loaded = true;
  s.problem.clear();
  try {
    s.registry = std::make_shared<const Registry>(Registry::Load(path));
  } catch (const TwError& e) {
    // A failed load leaves an empty registry, so callers need no null check and simply find no
    // keys. The result is kept like a good one, so a file that appears later is read only after
    // Reload or a change of path. A missing file is not recorded as a problem.
    s.registry = std::make_shared<const Registry>();
    if (e.Info().number != errnum::FileNotFound) s.problem = path + ": " + e.Info().description;
  }
  return s.registry;
}

// Only marks the tree as stale; the next call of Current does the reading, and until then
// LastLoadProblem still reports on the previous load.
void Reload() {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.loaded = false;
}

std::string LastLoadProblem() {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.problem;
}

// Accepts forward slashes and one leading backslash, so "/SOFTWARE/X" opens SOFTWARE\X. Gives
// nullopt when the key is not there.
std::optional<Key> Key::Open(Long hive, std::string_view keyPath) {
  std::string path(keyPath);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (!path.empty() && path.front() == '\\') path.erase(0, 1);
  auto reg = Current();
  if (!reg->HasKey(hive, path)) return std::nullopt;
  return Key(std::move(reg), hive, std::move(path));
}

// No conversion takes place: a Qword or a string of digits gives nullopt, just like a missing
// value.
std::optional<Long> Key::ReadDword(std::string_view valueName) const {
  const Value* v = registry_->Find(hive_, path_, valueName);
  if (v == nullptr || v->kind != Value::Kind::Dword) return std::nullopt;
  return static_cast<Long>(static_cast<std::uint32_t>(v->number));
}

Variant Key::Read(std::string_view valueName) const {
  const Value* v = registry_->Find(hive_, path_, valueName);
  return v == nullptr ? Variant() : v->ToVariant();
}

}  // namespace tw::registry
