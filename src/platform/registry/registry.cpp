#include "platform/registry/registry.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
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
constexpr HiveName kHives[] = {
    {kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"}, {kCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"}, {kUsers, "HKEY_USERS", "HKU"},
    {kCurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
};

const char* HiveNameOf(Long hive) {
  for (const auto& h : kHives) {
    if (h.hive == hive) return h.name;
  }
  return nullptr;
}

// Key path without leading and trailing backslashes, upper-cased for comparison.
std::string FoldPath(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return ToUpper(path);
}

// "HKEY_LOCAL_MACHINE\SOFTWARE\X" (any case, short hive names accepted) -> folded full path;
// empty when the hive is unknown.
std::string FoldFullPath(std::string_view full) {
  while (!full.empty() && full.front() == '\\') full.remove_prefix(1);
  const size_t cut = full.find('\\');
  const std::string hive = ToUpper(full.substr(0, cut));
  const std::string rest = cut == std::string_view::npos ? std::string() : FoldPath(full.substr(cut + 1));
  for (const auto& h : kHives) {
    if (hive == h.name || hive == h.shortName) return rest.empty() ? std::string(h.name) : std::string(h.name) + "\\" + rest;
  }
  return {};
}

std::string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return codepage::ToUtf8(bytes.substr(2), codepage::kUtf16LE);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return codepage::ToUtf8(bytes, codepage::kWindows1252);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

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
  std::string text = unicode ? codepage::ToUtf8(raw, codepage::kUtf16LE) : codepage::ToUtf8(raw, codepage::kWindows1252);
  return text;
}

std::string CutAtNul(std::string s) {
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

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
  unsigned long type = 3;
  if (pos < data.size() && data[pos] == '(') {
    const size_t close = data.find(')', pos);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string t(data.substr(pos + 1, close - pos - 1));
    char* end = nullptr;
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
      v.kind = type == 0 ? Value::Kind::None : Value::Kind::Binary;
      v.bytes = std::move(*bytes);
      break;
  }
  return v;
}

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

Variant Value::ToVariant() const {
  switch (kind) {
    case Kind::String:
    case Kind::ExpandString:
      return Variant(text);
    case Kind::Dword:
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

Registry Registry::Parse(std::string_view fileBytes) {
  const std::string text = DecodeFile(fileBytes);
  const auto lines = SplitLines(text);
  size_t i = 0;
  while (i < lines.size() && TrimWhite(lines[i]).empty()) ++i;
  if (i == lines.size()) Raise(errnum::InvalidProcedureCall, "registry", "Not an exported registry file");
  const std::string_view header = TrimWhite(lines[i]);
  const bool unicode = header == kHeader5;
  if (!unicode && header != kHeader4) Raise(errnum::InvalidProcedureCall, "registry", "Not an exported registry file");

  Registry reg;
  Key* current = nullptr;
  for (++i; i < lines.size(); ++i) {
    std::string line(TrimWhite(lines[i]));
    // Continued lines (long hex values) end with a backslash.
    while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
      line.pop_back();
      line += TrimWhite(lines[++i]);
    }
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.rfind(']');
      if (close == std::string::npos) {
        current = nullptr;
        continue;
      }
      std::string_view inner = std::string_view(line).substr(1, close - 1);
      const bool remove = !inner.empty() && inner.front() == '-';
      if (remove) inner.remove_prefix(1);
      const std::string path = FoldFullPath(inner);
      current = nullptr;
      if (path.empty()) continue;
      if (remove) {
        for (auto it = reg.keys_.begin(); it != reg.keys_.end();) {
          if (it->first == path || it->first.rfind(path + "\\", 0) == 0) {
            it = reg.keys_.erase(it);
          } else {
            ++it;
          }
        }
        continue;
      }
      // The key and every key above it exist.
      for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
        reg.keys_[path.substr(0, cut)];
      }
      current = &reg.keys_[path];
      continue;
    }
    if (current == nullptr) continue;
    std::string name;
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (line.front() == '"') {
      auto quoted = ReadQuoted(line, pos);
      if (!quoted) continue;
      name = *quoted;
    } else {
      continue;
    }
    std::string_view rest = TrimWhite(std::string_view(line).substr(pos));
    if (rest.empty() || rest.front() != '=') continue;
    rest = TrimWhite(rest.substr(1));
    const std::string folded = ToUpper(name);
    if (rest == "-") {
      current->values.erase(folded);
      continue;
    }
    if (auto value = ParseData(rest, unicode)) current->values[folded] = std::move(*value);
  }
  return reg;
}

Registry Registry::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) Raise(errnum::FileNotFound, "registry", "File not found");
    Raise(errnum::PathFileAccess, "registry", "Path/File access error");
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(bytes);
}

const Registry::Key* Registry::FindKey(Long hive, std::string_view keyPath) const {
  const char* hiveName = HiveNameOf(hive);
  if (hiveName == nullptr) return nullptr;
  const std::string rest = FoldPath(keyPath);
  const std::string full = rest.empty() ? std::string(hiveName) : std::string(hiveName) + "\\" + rest;
  if (auto it = keys_.find(full); it != keys_.end()) return &it->second;
  if (hive == kLocalMachine && rest.rfind("SOFTWARE\\", 0) == 0 && rest.rfind("SOFTWARE\\WOW6432NODE\\", 0) != 0) {
    const std::string redirected = std::string(hiveName) + "\\SOFTWARE\\WOW6432NODE\\" + rest.substr(9);
    if (auto it = keys_.find(redirected); it != keys_.end()) return &it->second;
  }
  return nullptr;
}

bool Registry::HasKey(Long hive, std::string_view keyPath) const { return FindKey(hive, keyPath) != nullptr; }

const Value* Registry::Find(Long hive, std::string_view keyPath, std::string_view valueName) const {
  const Key* key = FindKey(hive, keyPath);
  if (key == nullptr) return nullptr;
  auto it = key->values.find(ToUpper(valueName));
  return it == key->values.end() ? nullptr : &it->second;
}

void SetRegistryFile(std::string path) {
  auto& s = TheState();
  std::lock_guard lock(s.mutex);
  s.setting = std::move(path);
}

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
    s.registry = std::make_shared<const Registry>();
    if (e.Info().number != errnum::FileNotFound) s.problem = path + ": " + e.Info().description;
  }
  return s.registry;
}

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
