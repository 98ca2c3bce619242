// The registry, read from a file exported by the Windows registry editor (".reg").
//
// Accepted files: the header "Windows Registry Editor Version 5.00" or "REGEDIT4"; UTF-16LE with
// byte-order mark, UTF-8 (with or without mark) or, when not valid UTF-8, Windows-1252. Keys
// "[HKEY_LOCAL_MACHINE\SOFTWARE\TarnWick\Ostrelweb]" ("[-...]" removes a key and its subkeys);
// values "Name"="text" (escapes \\ and \"), "Name"=dword:0000000a, @= for the default value,
// hex:..., hex(N):... (expandable and multi-strings, QWORDs, binary; lines continued with a trailing
// backslash), "Name"=- removes a value; lines starting with ';' are comments (a comment ends at its
// line, whatever its last character).
//
// Limits (a file beyond one of them is refused with an error naming the line): the file at most
// kMaxFileBytes; a key path at most kMaxKeyDepth levels below its hive, each key name at most
// kMaxKeyNameLength characters; a value name at most kMaxValueNameLength characters; one value line
// (continuations included) at most kMaxValueLineBytes. A NUL character in a key or value line is an
// error. Reading takes time and memory in proportion to the file.
//
// Key paths and value names are compared without regard to case; leading and trailing backslashes
// of a key path are ignored ("SOFTWARE\TarnWick\" and "SOFTWARE\Tarnwick" are one key). A key of
// HKEY_LOCAL_MACHINE\SOFTWARE that is missing is also looked for under SOFTWARE\Wow6432Node (where
// a 64-bit system keeps the keys of 32-bit programs).
//
// Which file is read: the one set with SetRegistryFile (the shell's --registry FILE), else the
// environment variable TW_REGISTRY_FILE, else /etc/twlumtokelvra/registry.reg. A missing file is an
// empty registry (every key absent).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"

namespace tw::registry {

// Hive numbers (the platform's HKEY values).
constexpr Long kClassesRoot = static_cast<Long>(0x80000000u);
constexpr Long kCurrentUser = static_cast<Long>(0x80000001u);
constexpr Long kLocalMachine = static_cast<Long>(0x80000002u);
constexpr Long kUsers = static_cast<Long>(0x80000003u);
constexpr Long kCurrentConfig = static_cast<Long>(0x80000005u);

constexpr const char* kDefaultRegistryFile = "/etc/twlumtokelvra/registry.reg";

// Limits of a registry file (the first three are the platform registry's own).
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxValueLineBytes = std::size_t{64} << 20;
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;

struct Value {
  enum class Kind { None, String, ExpandString, MultiString, Dword, Qword, Binary };
  Kind kind = Kind::None;
  std::string text;                  // String, ExpandString (as stored, not expanded)
  std::vector<std::string> strings;  // MultiString
  std::uint64_t number = 0;          // Dword, Qword
  Bytes bytes;                       // Binary, None and other raw types

  // The value as the registry reader hands it out: texts as text, DWORD as Long (0xFFFFFFFF is
  // -1), QWORD as LongLong, multi-strings as a list of texts, anything else as bytes.
  Variant ToVariant() const;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(Registry&&) noexcept;
  Registry& operator=(Registry&&) noexcept;

  // Parses the bytes of an exported file. Raises error 5 when the header is not one of the two or
  // the file breaks a limit ("line 12: ...").
  static Registry Parse(std::string_view fileBytes);
  // Reads and parses the file; error 53 when it is missing, 75 when it cannot be read (a folder, for
  // instance) or is larger than kMaxFileBytes.
  static Registry Load(const std::string& path);

  bool HasKey(Long hive, std::string_view keyPath) const;
  // nullptr when the key or the value is absent. An empty value name is the default value (@).
  const Value* Find(Long hive, std::string_view keyPath, std::string_view valueName) const;

 private:
  // One key: its values and its subkeys, both by folded name. The tree is never deeper than
  // kMaxKeyDepth below a hive, so walking and freeing it recursively is bounded.
  struct Node {
    std::map<std::string, Value> values;
    std::map<std::string, std::unique_ptr<Node>> children;
  };
  static Node* Child(Node& parent, const std::string& folded);
  const Node* FindKey(Long hive, std::string_view keyPath) const;
  std::unique_ptr<Node> root_;  // children: the hives by their full names
};

// The file setting (see the header comment). An empty path clears the setting.
void SetRegistryFile(std::string path);
std::string RegistryFilePath();

// The registry of the process: read from RegistryFilePath() on first use and again whenever that
// path changes or Reload is called. A file that cannot be read gives an empty registry and a text
// in LastLoadProblem() (empty when the last load went well or the file is missing). These and the
// file setting may be called from any thread (the process's state is kept under one lock); a registry
// Current() returned is never changed, so it may be read on any thread while others load anew.
std::shared_ptr<const Registry> Current();
void Reload();
std::string LastLoadProblem();

// An open key of the process's registry (the way the event logger reads its level).
class Key {
 public:
  // nullopt when the key is absent. The key path loses a leading backslash and every '/' becomes '\'.
  static std::optional<Key> Open(Long hive, std::string_view keyPath);
  // The DWORD value as Long; nullopt when it is missing or not a DWORD.
  std::optional<Long> ReadDword(std::string_view valueName) const;
  Variant Read(std::string_view valueName) const;  // Empty when missing

 private:
  Key(std::shared_ptr<const Registry> registry, Long hive, std::string path)
      : registry_(std::move(registry)), hive_(hive), path_(std::move(path)) {}
  std::shared_ptr<const Registry> registry_;
  Long hive_;
  std::string path_;
};

}  // namespace tw::registry
