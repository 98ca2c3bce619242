/*
 * Masks the secret values in a connection string and decides which names count as secret. The
 * masking walks the text part by part, asks IsSecretColumn() about each key and relies on
 * ValueEnd() to find where the value stops; keys, separators and other values are copied as they
 * stand.
 */
#include "core/secrets.h"

#include <algorithm>
#include <array>

namespace tw {
namespace {

// Marks must be in lower case, as the name is lowered before the search. The array size must match
// the list: a larger one would add an empty mark, which every name contains.
constexpr std::array<std::string_view, 7> kSecretMarks = {"pwd",  "passw", "passphrase", "secret",
                                                          "hash", "token", "credential"};

// Names are ASCII; lower-casing bytes leaves any other byte as it is.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The end of the value that starts at from: the next ';' outside braces.
std::size_t ValueEnd(const std::string& text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '{') {
    // In "{a}};b}" the doubled brace is skipped, the ';' ignored, and the last '}' closes the
    // value. Without a closing brace the value runs to the end of the text.
    for (++i; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;  // "}}" inside the braces
        continue;
      }
      ++i;
      break;
    }
  }
  const std::size_t end = text.find(';', i);
  return end == std::string::npos ? text.size() : end;
}

}  // namespace

bool IsSecretColumn(std::string_view columnName) {
  const std::string lower = AsciiLower(columnName);
  return std::any_of(kSecretMarks.begin(), kSecretMarks.end(),
                     [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

std::string MaskConnectionStringSecrets(std::string text) {
  if (text.find('=') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // After a trailing ';' start equals the text's size; that last, empty part adds nothing and ends
  // the loop.
  while (start <= text.size()) {
    const std::size_t eq = text.find('=', start);
    const std::size_t semicolon = text.find(';', start);
    std::size_t end;
    if (eq == std::string::npos || (semicolon != std::string::npos && semicolon < eq)) {
      end = semicolon == std::string::npos ? text.size() : semicolon;  // a part without '='
      out.append(text, start, end - start);
    } else {
      end = ValueEnd(text, eq + 1);
      const std::string_view key(text.data() + start, eq - start);
      out.append(text, start, eq + 1 - start);
      if (IsSecretColumn(key)) {
        out.append(kMaskedValue);
      } else {
        out.append(text, eq + 1, end - eq - 1);
      }
    }
    if (end >= text.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

}  // namespace tw
