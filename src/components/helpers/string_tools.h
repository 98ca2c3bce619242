// Text helper of the server installation: value-to-text, SQL name quoting, prefixes and the two
// encodings of free text kept in XML recordset files.
//
// Encode type 1 (EncodeText / DecodeText) keeps the text readable. The marker '~' introduces an
// escape of exactly two upper-case hex digits naming one byte of the UTF-8 text:
//   - '~' itself, the C0 control characters U+0000..U+001F (CR, LF and TAB included: an XML
//     attribute would turn them into spaces) and U+007F are written as "~" + two hex digits
//     ("~7E", "~0D", "~0A", ...);
//   - bytes that are not part of well-formed UTF-8 are written the same way, so every byte string
//     survives;
//   - everything else, non-ASCII letters included, is written unchanged.
// DecodeText turns every "~" + two hex digits back into its byte and leaves any other '~' as it is,
// so a text that was never encoded and holds no such sequence comes back unchanged.
//
// Encode type 6 (EncodeText2 / DecodeText2) hides the text completely: "~B64~" followed by the
// standard base64 form (RFC 4648, with padding) of the UTF-8 bytes. The empty text stays empty.
// DecodeText2 decodes a text that starts with "~B64~" and is followed by valid base64; any other
// text comes back unchanged.
//
// For both types DecodeX(EncodeX(t)) == t for every text t.
#pragma once

#include <string>
#include <string_view>

#include "core/variant.h"

namespace tw {

class StringTools {
 public:
  static StringTools& Instance();

  // The value as text: Null and Empty give "", values without a text form (objects, lists) give "";
  // everything else the fixed text form of the value (core/variant.h).
  std::string ToString(const Variant& value) const;
  // The name between square brackets for SQL, every ']' doubled: a]b -> [a]]b]. The name is
  // always quoted as a whole (a name that is already bracketed gets a second pair).
  std::string QuoteName(std::string_view name) const;
  // The text, beginning with the prefix: unchanged when it already starts with it (case-insensitive),
  // else prefix + text.
  std::string EnsurePrefix(std::string_view text, std::string_view prefix) const;

  std::string EncodeText(std::string_view text) const;
  std::string DecodeText(std::string_view text) const;
  // options: 0 is the only defined value (callers pass 0); any other raises error 5.
  std::string EncodeText2(std::string_view text, Long options = 0) const;
  std::string DecodeText2(std::string_view text, Long options = 0) const;
};

}  // namespace tw
