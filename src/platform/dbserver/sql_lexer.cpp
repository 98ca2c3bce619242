/*
 * Cuts SQL Server text into tokens and writes tokens back as SQLite text. Tokenize makes one pass
 * from left to right, in which each branch consumes what it recognises and starts the loop again,
 * so the order of the branches decides how a shared first character is read. Quoted names, strings
 * and binary literals carry their content in value, and RenderTokens quotes that content anew;
 * other tokens are rendered from text. The Make functions build tokens of the same form for
 * rewrites.
 */
#include "platform/dbserver/sql_lexer.h"

#include <fmt/format.h>

#include "core/error.h"

namespace tw::dbserver {
namespace {

constexpr const char* kSource = "EmbeddedServer";

bool IsIdentStart(unsigned char c) {
  // Bytes from 0x80 up count as letters, so a UTF-8 name stays one word without being decoded. '#'
  // lets temporary table names such as #t through.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}
bool IsIdentPart(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Excerpt(std::string_view sql, std::size_t from) {
  std::string_view rest = sql.substr(from, 40);
  return std::string(rest) + (sql.size() - from > 40 ? "..." : "");
}

}  // namespace

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Folds only A to Z, whatever the locale; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool Token::IsWord(std::string_view keyword) const {
  // A quoted name never matches, so [select] can be a column and is not taken for the keyword.
  return kind == TokenKind::Word && EqualsAsciiNoCase(text, keyword);
}

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  bool space = false;
  // Takes the source range from start up to, not including, end. It uses up the space flag, so
  // whitespace is recorded only on the token right after it.
  auto push = [&](TokenKind kind, std::size_t start, std::size_t end, std::string value = {}) {
    Token t;
    t.kind = kind;
    t.text = std::string(sql.substr(start, end - start));
    t.value = std::move(value);
    t.spaceBefore = space;
    t.offset = start;
    tokens.push_back(std::move(t));
    space = false;
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      space = true;
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      space = true;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      // SQL Server block comments nest.
      std::size_t start = i;
      int depth = 0;
      do {
        if (i + 1 < n && sql[i] == '/' && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (i + 1 < n && sql[i] == '*' && sql[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < n);
      if (depth > 0)
        Raise(errnum::DbSyntaxError, kSource, "Missing end comment mark '*/' after: " + Excerpt(sql, start));
      space = true;
      continue;
    }
    std::size_t start = i;
    // String literal, optionally with the N prefix of national text.
    if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'')) {
      // Skips the N. This branch has to come before the one for words, which would take the N as
      // an identifier.
      if (c != '\'') ++i;
      ++i;
      std::string value;
      bool closed = false;
      while (i < n) {
        if (sql[i] == '\'') {
          // A doubled quote is one quote of the content: 'it''s' gives it's. A single one ends the
          // literal.
          if (i + 1 < n && sql[i + 1] == '\'') {
            value += '\'';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += sql[i++];
      }
      if (!closed)
        Raise(errnum::DbSyntaxError, kSource,
              "Unclosed quotation mark after the character string '" + Excerpt(sql, start) + "'.");
      push(TokenKind::String, start, i, std::move(value));
      continue;
    }
    if (c == '[' || c == '"') {
      // Only the closing character is escaped by doubling: [a]]b] gives a]b, while [a"b] keeps its
      // quote as it is. Text in double quotes is always a name here, never a string.
      const char close = c == '[' ? ']' : '"';
      ++i;
      std::string value;
      bool closed = false;
      while (i < n) {
        if (sql[i] == close) {
          if (i + 1 < n && sql[i + 1] == close) {
            value += close;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += sql[i++];
      }
      if (!closed)
        Raise(errnum::DbSyntaxError, kSource, "Unclosed quoted name after: " + Excerpt(sql, start));
      push(TokenKind::QuotedName, start, i, std::move(value));
      continue;
    }
    if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
      i += 2;
      while (i < n && IsHex(static_cast<unsigned char>(sql[i]))) ++i;
      std::string hex(sql.substr(start + 2, i - start - 2));
      // Pads to whole bytes, as a SQLite blob literal needs an even number of digits: 0xABC gives
      // 0ABC. A bare 0x gives an empty value.
      if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
      push(TokenKind::Binary, start, i, std::move(hex));
      continue;
    }
    if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(static_cast<unsigned char>(sql[i + 1])))) {
      while (i < n && IsDigit(static_cast<unsigned char>(sql[i]))) ++i;
      if (i < n && sql[i] == '.') {
        ++i;
        while (i < n && IsDigit(static_cast<unsigned char>(sql[i]))) ++i;
      }
      if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        // Looks ahead with j, so that i moves only if a digit follows: 2E+3 is one number, but
        // 2E+x gives the number 2, the word E, '+' and the word x.
        std::size_t j = i + 1;
        if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
        if (j < n && IsDigit(static_cast<unsigned char>(sql[j]))) {
          i = j;
          while (i < n && IsDigit(static_cast<unsigned char>(sql[i]))) ++i;
        }
      }
      push(TokenKind::Number, start, i);
      continue;
    }
    if (c == '@') {
      ++i;
      if (i < n && sql[i] == '@') ++i;
      while (i < n && IsIdentPart(static_cast<unsigned char>(sql[i]))) ++i;
      push(TokenKind::Variable, start, i);
      continue;
    }
    if (IsIdentStart(c)) {
      while (i < n && IsIdentPart(static_cast<unsigned char>(sql[i]))) ++i;
      push(TokenKind::Word, start, i);
      continue;
    }
    switch (c) {
      case '(':
        push(TokenKind::LParen, start, ++i);
        continue;
      case ')':
        push(TokenKind::RParen, start, ++i);
        continue;
      case ',':
        push(TokenKind::Comma, start, ++i);
        continue;
      case '.':
        push(TokenKind::Dot, start, ++i);
        continue;
      case ';':
        push(TokenKind::Semicolon, start, ++i);
        continue;
      default:
        break;
    }
    // Operators, longest first.
    static constexpr std::string_view kTwo[] = {"<>", "!=", "<=", ">=", "!<", "!>", "||"};
    // Tried before the single characters, or "<=" would become two tokens. At the end of the text
    // substr yields one character, which matches none of the pairs.
    bool matched = false;
    for (std::string_view op : kTwo) {
      if (sql.substr(i, 2) == op) {
        i += 2;
        push(TokenKind::Operator, start, i);
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (std::string_view("=<>+-*/%&|^~!").find(static_cast<char>(c)) != std::string_view::npos) {
      push(TokenKind::Operator, start, ++i);
      continue;
    }
    // Whatever no branch accepts ends up here, for example '?' or ':' outside quotes.
    Raise(errnum::DbSyntaxError, kSource, fmt::format("Incorrect syntax near '{}'.", Excerpt(sql, start)));
  }
  return tokens;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::string QuoteLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  out += '\'';
  return out;
}

std::string RenderTokens(const std::vector<Token>& tokens, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end && i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // Tokens without the flag are joined directly, so a rewrite must set it between two words. The
    // first token rendered gets no leading space.
    if (t.spaceBefore && !out.empty()) out += ' ';
    switch (t.kind) {
      case TokenKind::QuotedName:
        out += QuoteIdentifier(t.value);
        break;
      case TokenKind::String:
        out += QuoteLiteral(t.value);
        break;
      case TokenKind::Binary:
        out += "X'" + t.value + "'";
        break;
      default:
        out += t.text;
        break;
    }
  }
  return out;
}

Token MakeWord(std::string text) {
  Token t;
  t.kind = TokenKind::Word;
  t.text = std::move(text);
  // Keeps an inserted word from running into the token before it. The offset stays 0 and is no
  // position in the source.
  t.spaceBefore = true;
  return t;
}

Token MakeName(std::string name) {
  Token t;
  t.kind = TokenKind::QuotedName;
  // Expects the bare name, since RenderTokens adds the quotes and doubles inner ones. text stays
  // empty; Name() reads value for this kind.
  t.value = std::move(name);
  t.spaceBefore = true;
  return t;
}

Token MakeString(std::string text) {
  Token t;
  t.kind = TokenKind::String;
  t.value = std::move(text);
  t.spaceBefore = true;
  return t;
}

Token MakeOp(std::string text) {
  Token t;
  t.kind = TokenKind::Operator;
  t.text = std::move(text);
  t.spaceBefore = true;
  return t;
}

Token MakePunct(TokenKind kind) {
  Token t;
  t.kind = kind;
  char c = 0;
  switch (kind) {
    case TokenKind::LParen:
      c = '(';
      break;
    case TokenKind::RParen:
      c = ')';
      break;
    case TokenKind::Comma:
      c = ',';
      break;
    case TokenKind::Dot:
      c = '.';
      break;
    case TokenKind::Semicolon:
      c = ';';
      break;
    default:
      break;
  }
  // Other kinds keep an empty text. No space is asked for, so an inserted '(' sits directly behind
  // a function name.
  if (c != 0) t.text.push_back(c);
  return t;
}

}  // namespace tw::dbserver
