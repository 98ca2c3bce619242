// Tokens of SQL Server statement text.
//
// The dialect translator works on this token stream only, so that text inside string literals and
// quoted names is never touched by a rewrite. Names in [brackets] or "double quotes" become one
// QuotedName token holding the unescaped name; string literals ('..', N'..') one String token holding
// the unescaped text. Whitespace and comments are dropped; each token records whether whitespace
// preceded it so that the output keeps the statement readable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::dbserver {

enum class TokenKind {
  Word,        // bare identifier or keyword (text as written)
  QuotedName,  // [name] or "name"; value = the name
  String,      // 'text' or N'text'; value = the text
  Number,      // 12, 1.5, 2E+3
  Binary,      // 0x0A1B; value = the hex digits
  Variable,    // @name, @@name
  Operator,    // = <> != < > <= >= + - * / % || & | ^ ~ ! !< !>
  LParen,
  RParen,
  Comma,
  Dot,
  Semicolon,
};

struct Token {
  TokenKind kind = TokenKind::Word;
  std::string text;   // as written (for Word, Number, Operator, Variable, punctuation)
  std::string value;  // unescaped content for QuotedName, String, Binary
  bool spaceBefore = false;
  std::size_t offset = 0;  // position in the source text

  bool Is(TokenKind k) const { return kind == k; }
  // A bare word equal to the keyword, ignoring ASCII case.
  bool IsWord(std::string_view keyword) const;
  // Word or QuotedName: something that can name a table or column.
  bool IsName() const { return kind == TokenKind::Word || kind == TokenKind::QuotedName; }
  // The name a Word or QuotedName stands for.
  const std::string& Name() const { return kind == TokenKind::QuotedName ? value : text; }
  bool IsOp(std::string_view op) const { return kind == TokenKind::Operator && text == op; }
};

// Splits the text into tokens. Raises TwError (errnum::DbSyntaxError) for an unclosed string literal,
// quoted name or comment.
std::vector<Token> Tokenize(std::string_view sql);

// SQLite text of tokens: names double-quoted (with " doubled), literals single-quoted.
std::string RenderTokens(const std::vector<Token>& tokens, std::size_t begin, std::size_t end);
inline std::string RenderTokens(const std::vector<Token>& tokens) {
  return RenderTokens(tokens, 0, tokens.size());
}

// Token constructors for rewrites.
Token MakeWord(std::string text);
Token MakeName(std::string name);  // rendered as a quoted identifier
Token MakeString(std::string text);
Token MakeOp(std::string text);
Token MakePunct(TokenKind kind);

// Quoting helpers for SQLite text built outside the token stream.
std::string QuoteIdentifier(std::string_view name);  // "name" with " doubled
std::string QuoteLiteral(std::string_view text);     // 'text' with ' doubled

bool EqualsAsciiNoCase(std::string_view a, std::string_view b);

}  // namespace tw::dbserver
