#include "components/helpers/string_tools.h"

#include <array>
#include <optional>

#include "core/error.h"
#include "core/text.h"

namespace tw {

namespace {

constexpr char kMarker = '~';
constexpr std::string_view kBase64Prefix = "~B64~";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendEscape(std::string& out, unsigned char byte) {
  out.push_back(kMarker);
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

// Lower-case digits count as invalid, so DecodeText leaves "~7e" as it stands and decodes only the
// form AppendEscape writes.
int UpperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Strict decoding: length a multiple of 4, padding only at the end, unused bits zero (so that each
// byte string has exactly one encoded form). nullopt when the text is not such a form.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int, 256> value{};
  value.fill(-1);
  for (size_t k = 0; k < kBase64Alphabet.size(); ++k)
    value[static_cast<unsigned char>(kBase64Alphabet[k])] = static_cast<int>(k);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = 1;
      if (pad == 1 && text[i + 2] == '=') pad = 2;
    }
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (k >= 4 - pad) {
        v <<= 6;
        continue;
      }
      const int d = value[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<unsigned>(d);
    }
    if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

// Both callers run this before looking at the text, so a nonzero option raises even for an empty
// text.
void CheckOptions(Long options, const char* source) {
  if (options != 0) Raise(errnum::InvalidProcedureCall, source, "Invalid procedure call or argument");
}

}  // namespace

StringTools& StringTools::Instance() {
  static StringTools tools;
  return tools;
}

std::string StringTools::ToString(const Variant& value) const {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Object:
    case VarType::List:
      return {};
    default:
      return value.ToStr();
  }
}

std::string StringTools::QuoteName(std::string_view name) const {
  return "[" + ReplaceAll(name, "]", "]]") + "]";
}

std::string StringTools::EnsurePrefix(std::string_view text, std::string_view prefix) const {
  // The text keeps its own case: "DBO.x" with the prefix "dbo." comes back as "DBO.x".
  if (EqualsNoCase(Left(text, Len(prefix)), prefix)) return std::string(text);
  return std::string(prefix) + std::string(text);
}

std::string StringTools::EncodeText(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The marker must be escaped too, or text that merely looks like an escape would be changed by
    // decoding: "~7E" is written as "~7E7E" and decodes back to "~7E".
    if (byte < 0x20 || byte == 0x7F || byte == static_cast<unsigned char>(kMarker)) {
      AppendEscape(out, byte);
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(text, i);
    // Only this one byte is escaped; the scan resumes at the next byte, which may start a valid
    // sequence.
    if (len == 0) {
      AppendEscape(out, byte);
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string StringTools::DecodeText(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the marker; a cut-off "~7" at the end is copied as it is.
    if (text[i] == kMarker && i + 2 < text.size()) {
      const int hi = UpperHexValue(text[i + 1]);
      const int lo = UpperHexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this passes the whole escape, so a decoded '~' is not
        // read again as a marker.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string StringTools::EncodeText2(std::string_view text, Long options) const {
  CheckOptions(options, "StringTools.EncodeText2");
  if (text.empty()) return {};
  // Text that already starts with the prefix is encoded again, so each encoding needs its own
  // decoding.
  return std::string(kBase64Prefix) + Base64Encode(text);
}

std::string StringTools::DecodeText2(std::string_view text, Long options) const {
  CheckOptions(options, "StringTools.DecodeText2");
  if (text.substr(0, kBase64Prefix.size()) != kBase64Prefix) return std::string(text);
  auto decoded = Base64Decode(text.substr(kBase64Prefix.size()));
  // The optional keeps a failed decoding apart from an empty result: "~B64~" alone decodes to "",
  // while invalid base64 returns the full text, prefix included.
  return decoded ? *decoded : std::string(text);
}

}  // namespace tw
