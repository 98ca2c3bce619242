// The comparable form of a row: every value turned into a token that does not depend on the column's
// declared type (a Boolean, an integer and a whole double of the same number give one token), tokens
// hashed into a 128-bit digest, and the keys by which names are compared as the database server does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "platform/adodb/backend.h"

namespace tw::verify {

struct Digest {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  bool operator==(const Digest&) const = default;
  std::string Hex() const;
  static bool FromHex(std::string_view text, Digest& out);
};

struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    return static_cast<std::size_t>(d.lo ^ (d.hi * 0x9E3779B97F4A7C15ULL));
  }
};

// Tokens hashed one after the other (each with its length, so "ab","c" and "a","bc" differ) into a
// 128-bit SipHash (libsodium's siphashx24) under a fixed key, so that digests taken in one run compare
// with those of another.
class RowHasher {
 public:
  void Add(std::string_view token);
  Digest Finish();

 private:
  std::string buffer_;
};

Digest DigestOf(const std::vector<std::string>& tokens);

// The token of a value: "~" for Null (and Empty), "n:<number>" for numbers and Booleans, "d:<date>",
// "b:<bytes>", "t:<text>".
std::string ValueToken(const Variant& value);
inline constexpr std::string_view kNullToken = "~";

// True for the text column types (whose Null becomes the empty literal in the import's criteria).
bool IsTextType(ado::DataTypeEnum type);

// The key under which the database server compares two names: case folded, trailing spaces dropped.
std::string NameKey(std::string_view text);

// "[nID]=18, [tFileName]='a.txt'": a row's key columns and values as a report names the row.
std::string KeyText(const std::vector<std::string>& columns, const std::vector<Variant>& values);
// The text of a value for a report (never used for secret columns).
std::string ShortValueText(const Variant& value);

}  // namespace tw::verify
