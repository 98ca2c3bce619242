/*
 * Turns a batch of T-SQL into statements SQLite can run. The text is tokenized, cut at semicolons,
 * and each piece goes to TranslateStatement. Control statements, settings and sp_rename are
 * settled from the raw tokens. The rest pass through four rewrites, for names, functions, TOP and
 * text concatenation, and are then handed over by their first word to a builder that renders SQL.
 * A TranslatedStatement travels along: the names pass notes in it which schemas and temp objects
 * are used, and builders copy it for each statement they produce. What cannot be translated leaves
 * through Raise.
 */
#include "platform/dbserver/dialect.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <optional>

#include "core/error.h"
#include "platform/dbserver/column_types.h"
#include "platform/dbserver/sql_lexer.h"
#include "platform/dbserver/sqlite_functions.h"

namespace tw::dbserver {
namespace {

using Tokens = std::vector<Token>;
constexpr const char* kSource = "EmbeddedServer";
constexpr std::size_t npos = static_cast<std::size_t>(-1);

[[noreturn]] void SyntaxError(const std::string& what) {
  Raise(errnum::DbSyntaxError, kSource, what);
}
// Shares its error number with SyntaxError, so only the message tells an unsupported construct
// from a malformed one.
[[noreturn]] void Unsupported(const std::string& what) {
  Raise(errnum::DbSyntaxError, kSource, what + " is not supported by the embedded database server.");
}

// Matches tokens of kind Word only, so a quoted name that spells a keyword is not taken for the
// keyword.
bool IsAnyWord(const Token& t, std::initializer_list<std::string_view> words) {
  if (t.kind != TokenKind::Word) return false;
  for (std::string_view w : words)
    if (EqualsAsciiNoCase(t.text, w)) return true;
  return false;
}

// The bounds test lets callers look several tokens ahead, as in WordAt(t, p + 2, ...), without
// checking the size first.
bool WordAt(const Tokens& t, std::size_t i, std::string_view word) {
  return i < t.size() && t[i].IsWord(word);
}

// Index of the parenthesis closing the one at open, or npos.
std::size_t MatchParen(const Tokens& t, std::size_t open, std::size_t end = npos) {
  // A group that closes at or after end counts as unclosed and gives npos. The token at open must
  // be the '(' itself, because the match is the ')' that brings depth back to 0. For ( a ( b ) )
  // read from index 0, depth goes 1, 2, 1, 0 and the result is 5.
  if (end == npos) end = t.size();
  int depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    if (t[i].Is(TokenKind::LParen)) {
      ++depth;
    } else if (t[i].Is(TokenKind::RParen)) {
      if (--depth == 0) return i;
    }
  }
  return npos;
}

std::size_t MatchParenOrFail(const Tokens& t, std::size_t open, std::size_t end = npos) {
  std::size_t m = MatchParen(t, open, end);
  if (m == npos) SyntaxError("Incorrect syntax: a '(' is not closed.");
  return m;
}

// Ranges [begin, end) of the comma-separated items between begin and end at nesting level 0.
std::vector<std::pair<std::size_t, std::size_t>> SplitAtCommas(const Tokens& t, std::size_t begin,
                                                               std::size_t end) {
  // The result has at least one range, since the part after the last comma is added without a
  // test. An empty input gives one range with begin equal to end, and so does the place after a
  // trailing comma; CreateTable uses this to detect a missing item. For a, f(b, c) there are two
  // ranges, as the second comma lies at depth 1.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  int depth = 0;
  std::size_t start = begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (t[i].Is(TokenKind::LParen)) ++depth;
    if (t[i].Is(TokenKind::RParen)) --depth;
    if (depth == 0 && t[i].Is(TokenKind::Comma)) {
      out.emplace_back(start, i);
      start = i + 1;
    }
  }
  out.emplace_back(start, end);
  return out;
}

Tokens Slice(const Tokens& t, std::size_t begin, std::size_t end) {
  return Tokens(t.begin() + static_cast<std::ptrdiff_t>(begin), t.begin() + static_cast<std::ptrdiff_t>(end));
}

// Works on a copy, so the token in the source list keeps its own spacing.
Token Tight(Token t) {
  t.spaceBefore = false;
  return t;
}

// For quoted names and strings this gives the value and not the spelling in the source. TypeTextOf
// relies on it to build a type from a quoted type name.
std::string TokenShown(const Token& t) {
  return t.kind == TokenKind::QuotedName || t.kind == TokenKind::String ? t.value : t.text;
}

// ---------------------------------------------------------------------------------------------
// Names

struct NamePart {
  Token token;
  // Set for the gap in db..t. The token is then a default one, so this flag has to be tested
  // before the name is read.
  bool empty = false;
};

// A table reference as the names pass leaves it: Name or schema . Name.
struct TableRef {
  // For a reference of one part only name.name is assigned, and the schema keeps the value
  // TableName starts with.
  TableName name;
  std::size_t end = 0;  // index after the reference
  bool ok = false;
};

// Reads two parts at most, so it depends on NamesPass having shortened db.dbo.t beforehand. Tokens
// behind the reference are not judged here; a caller that allows none compares r.end with its own
// end, as Drop does for tables.
TableRef ReadTableRef(const Tokens& t, std::size_t k, std::size_t end) {
  TableRef r;
  if (k >= end || !t[k].IsName()) return r;
  if (k + 2 < end && t[k + 1].Is(TokenKind::Dot) && t[k + 2].IsName()) {
    r.name.schema = t[k].Name();
    r.name.name = t[k + 2].Name();
    r.end = k + 3;
  } else {
    r.name.name = t[k].Name();
    r.end = k + 1;
  }
  r.ok = true;
  return r;
}

// Reduces dotted names to forms SQLite can resolve, asking the host which schema a database is
// reached under. It holds references to the host and the statement, so both must outlive the pass.
class NamesPass {
 public:
  NamesPass(DialectHost& host, TranslatedStatement& st) : host_(host), st_(st) {}

  Tokens Run(const Tokens& in) {
    Tokens out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
      const Token& tok = in[i];
      // A name that follows a dot but was not gathered into a chain is copied untouched, because
      // it is not the start of a name. Keywords go through Rewrite as chains of one part and come
      // back unchanged.
      if (!tok.IsName() || (i > 0 && in[i - 1].Is(TokenKind::Dot))) {
        out.push_back(tok);
        ++i;
        continue;
      }
      // Collect the chain name(.name)*, with empty parts (db..t) and a final .*
      std::vector<NamePart> parts{{tok, false}};
      std::size_t j = i + 1;
      bool star = false;
      while (j < n && in[j].Is(TokenKind::Dot)) {
        if (j + 1 < n && in[j + 1].IsName()) {
          parts.push_back({in[j + 1], false});
          j += 2;
        } else if (j + 1 < n && in[j + 1].Is(TokenKind::Dot)) {
          parts.push_back({Token{}, true});
          // Steps over the first dot only, so the second dot of db..t introduces the next part.
          // The parts become db, an empty one, and t.
          j += 1;
        } else if (j + 1 < n && in[j + 1].IsOp("*")) {
          // The star is kept out of parts, so db.dbo.t.* is resolved as the three-part table name
          // db.dbo.t and gets its .* back afterwards.
          star = true;
          j += 2;
          break;
        } else {
          break;
        }
      }
      Tokens replaced = Rewrite(parts);
      // The rewritten chain may begin with a new token such as temp, so it takes over the spacing
      // of the name it replaces.
      replaced.front().spaceBefore = tok.spaceBefore;
      if (star) {
        replaced.push_back(MakePunct(TokenKind::Dot));
        replaced.push_back(Tight(MakeOp("*")));
      }
      out.insert(out.end(), replaced.begin(), replaced.end());
      i = j;
    }
    return out;
  }

 private:
  static bool Is(const NamePart& p, std::string_view word) {
    return !p.empty && EqualsAsciiNoCase(p.token.Name(), word);
  }

  // Joins rest with dots behind the schema. The own database, given as main or as an empty schema,
  // gets no prefix: its dbo.t.c comes out as t.c, while a database reached as s gives s.t.c.
  Tokens Qualified(const std::string& schema, std::initializer_list<Token> rest) {
    Tokens out;
    if (!schema.empty() && schema != "main") {
      out.push_back(schema == "temp" ? MakeWord("temp") : MakeName(schema));
      for (const Token& r : rest) {
        out.push_back(MakePunct(TokenKind::Dot));
        out.push_back(Tight(r));
      }
    } else {
      bool first = true;
      for (const Token& r : rest) {
        if (!first) out.push_back(MakePunct(TokenKind::Dot));
        out.push_back(first ? r : Tight(r));
        first = false;
      }
    }
    return out;
  }

  // The flag tells whoever runs the statement that its SQL reads a table in the temp schema. The
  // argument rest carries the column when one was written behind the table, as in
  // sys.databases.name.
  Tokens SysDatabases(std::initializer_list<Token> rest = {}) {
    st_.usesSysDatabases = true;
    Tokens out{MakeWord("temp"), MakePunct(TokenKind::Dot), Tight(MakeName(std::string(kSysDatabasesTable)))};
    for (const Token& r : rest) {
      out.push_back(MakePunct(TokenKind::Dot));
      out.push_back(Tight(r));
    }
    return out;
  }

  // TABLES and COLUMNS are the two views with a counterpart; any other is refused. Unsupported
  // does not return, so target is set whenever the lines after the tests run.
  Tokens InformationSchema(const NamePart& view, std::initializer_list<Token> rest = {}) {
    std::string_view target;
    if (Is(view, "TABLES")) {
      target = kInfoTablesView;
    } else if (Is(view, "COLUMNS")) {
      target = kInfoColumnsView;
    } else {
      Unsupported("INFORMATION_SCHEMA." + view.token.Name());
    }
    st_.usesInformationSchema = true;
    Tokens out{MakeWord("temp"), MakePunct(TokenKind::Dot), Tight(MakeName(std::string(target)))};
    for (const Token& r : rest) {
      out.push_back(MakePunct(TokenKind::Dot));
      out.push_back(Tight(r));
    }
    return out;
  }

  // Notes the schema in st_.schemas once, however often the statement names the database. The
  // schema main is left out of that list.
  std::string SchemaOf(const NamePart& database) {
    std::string schema = host_.SchemaForDatabase(database.token.Name());
    if (schema != "main" && std::find(st_.schemas.begin(), st_.schemas.end(), schema) == st_.schemas.end())
      st_.schemas.push_back(schema);
    return schema;
  }

  // An omitted schema, as in db..t, counts as dbo. All parts are passed in so that the message can
  // show the full name.
  static void CheckSchema(const NamePart& schema, const std::vector<NamePart>& parts) {
    if (schema.empty || Is(schema, "dbo")) return;
    std::string shown;
    for (const auto& p : parts)
      shown += (shown.empty() ? "" : ".") + (p.empty ? std::string() : p.token.Name());
    Raise(errnum::DbNoSuchTable, kSource,
          fmt::format("Invalid object name '{}': the embedded server has the schema dbo only.", shown));
  }

  Tokens Rewrite(const std::vector<NamePart>& parts) {
    for (std::size_t k = 0; k < parts.size(); ++k) {
      // Only the schema (second of three or four parts) may be left empty.
      if (parts[k].empty && !(k == 1 && parts.size() >= 3)) SyntaxError("Incorrect syntax near '.'.");
    }
    // The meaning of a chain follows from the number of its parts, then from fixed words among
    // them.
    switch (parts.size()) {
      case 1: {
        // The # stays part of the name, so #work becomes the table #work in the schema temp. A
        // lone # is not treated as a temporary name.
        const Token& t = parts[0].token;
        // #name: a temporary table of this connection.
        if (t.kind == TokenKind::Word && t.text.size() > 1 && t.text[0] == '#')
          return {MakeWord("temp"), MakePunct(TokenKind::Dot), Tight(MakeName(t.text))};
        return {t};
      }
      case 2:
        if (Is(parts[0], "sys") && (Is(parts[1], "databases") || Is(parts[1], "sysdatabases")))
          return SysDatabases();
        if (Is(parts[0], "INFORMATION_SCHEMA")) return InformationSchema(parts[1]);
        if (Is(parts[0], "dbo")) return {parts[1].token};
        return {parts[0].token, MakePunct(TokenKind::Dot), Tight(parts[1].token)};  // table.column
      case 3:
        // The order of these tests matters. Chains that begin with a schema, such as dbo.t.c or
        // sys.databases.name, have to be caught first, because everything that reaches the end of
        // this case is read as database.schema.table.
        if (Is(parts[0], "dbo")) return {parts[1].token, MakePunct(TokenKind::Dot), Tight(parts[2].token)};
        if (Is(parts[0], "sys") && Is(parts[1], "databases")) return SysDatabases({parts[2].token});
        if (Is(parts[0], "INFORMATION_SCHEMA")) return InformationSchema(parts[1], {parts[2].token});
        if (Is(parts[1], "sys") && (Is(parts[2], "databases") || Is(parts[2], "sysdatabases")))
          return SysDatabases();
        if (Is(parts[1], "dbo") && Is(parts[2], "sysdatabases")) return SysDatabases();
        if (Is(parts[1], "INFORMATION_SCHEMA")) {
          // The rewritten name has no place for a database, so any database but the own one is
          // refused here.
          if (SchemaOf(parts[0]) != "main") Unsupported("INFORMATION_SCHEMA of another database");
          return InformationSchema(parts[2]);
        }
        CheckSchema(parts[1], parts);
        return Qualified(SchemaOf(parts[0]), {parts[2].token});
      case 4:
        if (Is(parts[1], "sys") && Is(parts[2], "databases")) return SysDatabases({parts[3].token});
        CheckSchema(parts[1], parts);
        return Qualified(SchemaOf(parts[0]), {parts[2].token, parts[3].token});
      default:
        Unsupported("A name of more than four parts (linked server)");
    }
  }

  DialectHost& host_;
  TranslatedStatement& st_;
};

// ---------------------------------------------------------------------------------------------
// Functions and variables

std::string TypeTextOf(const Tokens& t, std::size_t begin, std::size_t end) {
  // Puts one space between words and none before or after '(' and ',', so DECIMAL ( 10 , 2 )
  // becomes DECIMAL(10,2) whatever the spacing in the source.
  std::string s;
  for (std::size_t i = begin; i < end; ++i) {
    const Token& tok = t[i];
    if (tok.Is(TokenKind::LParen) || tok.Is(TokenKind::RParen) || tok.Is(TokenKind::Comma)) {
      s += tok.text;
    } else {
      if (!s.empty() && s.back() != '(' && s.back() != ',') s += ' ';
      s += TokenShown(tok);
    }
  }
  return s;
}

// Tokens of a CAST target type: date and GUID types are stored as text, so the cast keeps the value.
std::optional<Token> CastType(const std::string& typeText) {
  // An empty result tells the caller to keep the bare expression. SQLite would treat a cast to
  // DATETIME as a cast to a number, and a text beginning with 2024- would come out as 2024.
  ColumnType type = ParseDeclaredType(typeText);
  if (type.family == TypeFamily::DateTime || type.family == TypeFamily::Guid) return std::nullopt;
  // The canonical type goes in as a single Word token whatever characters it holds, so the later
  // passes do not look inside it.
  return MakeWord(CanonicalDeclaredType(typeText));
}

// One sweep over a copy of the tokens. A replacement leaves i on its first token, so the sweep
// goes on into the converted expression, and nested calls such as CONVERT(INT, ISNULL(a, 0)) are
// handled in their turn.
Tokens RewriteFunctions(const Tokens& in) {
  Tokens t = in;
  for (std::size_t i = 0; i < t.size(); ++i) {
    Token& tok = t[i];
    // The words below count as functions only when '(' follows, so a column that happens to be
    // named ISNULL keeps its name. CURRENT_TIMESTAMP is the reverse case, being written without
    // parentheses.
    const bool call = i + 1 < t.size() && t[i + 1].Is(TokenKind::LParen);
    if (tok.IsWord("ISNULL") && call) {
      tok.text = "ifnull";
    } else if (tok.IsWord("CURRENT_TIMESTAMP") && !call) {
      // SQLite has no built-in getdate, so the function must be registered on the connection that
      // runs the SQL. The inserted parentheses turn the bare word into a call.
      tok.text = "getdate";
      t.insert(t.begin() + static_cast<std::ptrdiff_t>(i) + 1,
               {MakePunct(TokenKind::LParen), MakePunct(TokenKind::RParen)});
    } else if (tok.IsWord("SCOPE_IDENTITY") && call) {
      // An identity column is created as the table's rowid, so last_insert_rowid() yields the
      // value given to the last row inserted on this connection.
      tok.text = "last_insert_rowid";
    } else if (tok.Is(TokenKind::Variable)) {
      if (EqualsAsciiNoCase(tok.text, "@@IDENTITY")) {
        // The new token is finished and assigned before the insert, because inserting may move the
        // vector's elements and leave tok dangling.
        Token w = MakeWord("last_insert_rowid");
        w.spaceBefore = tok.spaceBefore;
        tok = w;
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                 {MakePunct(TokenKind::LParen), MakePunct(TokenKind::RParen)});
      } else if (EqualsAsciiNoCase(tok.text, "@@ROWCOUNT")) {
        Token w = MakeWord("changes");
        w.spaceBefore = tok.spaceBefore;
        tok = w;
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                 {MakePunct(TokenKind::LParen), MakePunct(TokenKind::RParen)});
      } else {
        // Local variables such as @x end here too. The named arguments of sp_rename do not, since
        // Rename reads them before this pass runs.
        Unsupported("The variable " + tok.text);
      }
    } else if ((tok.IsWord("CONVERT") || tok.IsWord("TRY_CONVERT")) && call) {
      // CONVERT(type, expr) -> CAST(expr AS type)
      const std::size_t close = MatchParenOrFail(t, i + 1);
      // The range starts at i + 2, the first token after '('. The split ignores the comma inside a
      // type such as DECIMAL(10, 2), so a third argument counted here really is a style.
      auto args = SplitAtCommas(t, i + 2, close);
      if (args.size() == 3) Unsupported("CONVERT with a style");
      if (args.size() != 2) SyntaxError("Incorrect syntax near 'CONVERT'.");
      std::optional<Token> type = CastType(TypeTextOf(t, args[0].first, args[0].second));
      Tokens repl;
      Token head = tok;
      // CONVERT(INT, a + b) is turned round into a CAST of a + b. For a date or GUID type only (a
      // + b) is left, and the parentheses keep it one operand in the expression around it.
      if (type) {
        head.text = "CAST";
        repl.push_back(head);
        repl.push_back(Tight(MakePunct(TokenKind::LParen)));
        for (std::size_t k = args[1].first; k < args[1].second; ++k)
          repl.push_back(k == args[1].first ? Tight(t[k]) : t[k]);
        repl.push_back(MakeWord("AS"));
        repl.push_back(*type);
        repl.push_back(Tight(MakePunct(TokenKind::RParen)));
      } else {
        Token open = MakePunct(TokenKind::LParen);
        open.spaceBefore = tok.spaceBefore;
        repl.push_back(open);
        for (std::size_t k = args[1].first; k < args[1].second; ++k)
          repl.push_back(k == args[1].first ? Tight(t[k]) : t[k]);
        repl.push_back(Tight(MakePunct(TokenKind::RParen)));
      }
      // The erase invalidates tok, so repl had to be complete before this line.
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(close) + 1);
      t.insert(t.begin() + static_cast<std::ptrdiff_t>(i), repl.begin(), repl.end());
    } else if ((tok.IsWord("CAST") || tok.IsWord("TRY_CAST")) && call) {
      const std::size_t close = MatchParenOrFail(t, i + 1);
      // the AS at nesting level 1 inside the parentheses
      std::size_t as = npos;
      // The scan starts on the opening '(', so the level of this CAST is 1. In CAST(CAST(a AS INT)
      // AS REAL) the inner AS lies at level 2 and is passed over.
      int depth = 0;
      for (std::size_t k = i + 1; k < close; ++k) {
        if (t[k].Is(TokenKind::LParen)) ++depth;
        if (t[k].Is(TokenKind::RParen)) --depth;
        if (depth == 1 && t[k].IsWord("AS")) as = k;
      }
      if (as == npos) SyntaxError("Incorrect syntax near 'CAST'.");
      std::optional<Token> type = CastType(TypeTextOf(t, as + 1, close));
      Tokens repl;
      if (type) {
        Token head = tok;
        head.text = "CAST";
        repl.push_back(head);
        for (std::size_t k = i + 1; k <= as; ++k) repl.push_back(t[k]);
        repl.push_back(*type);
        repl.push_back(Tight(MakePunct(TokenKind::RParen)));
      } else {
        Token open = MakePunct(TokenKind::LParen);
        open.spaceBefore = tok.spaceBefore;
        repl.push_back(open);
        for (std::size_t k = i + 2; k < as; ++k) repl.push_back(t[k]);
        repl.push_back(Tight(MakePunct(TokenKind::RParen)));
      }
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(close) + 1);
      t.insert(t.begin() + static_cast<std::ptrdiff_t>(i), repl.begin(), repl.end());
    }
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// TOP

Tokens RewriteTop(Tokens t) {
  // Each round handles the first SELECT TOP it finds and then starts again, because the token
  // positions have changed. A round removes one TOP, so the loop ends. SELECT TOP 5 a FROM t
  // becomes SELECT a FROM t LIMIT 5, and in a subquery the LIMIT goes in front of the closing
  // parenthesis.
  for (;;) {
    bool changed = false;
    for (std::size_t i = 0; i < t.size() && !changed; ++i) {
      if (!t[i].IsWord("SELECT")) continue;
      std::size_t j = i + 1;
      // DISTINCT or ALL may stand between SELECT and TOP. It is kept, since everything before j is
      // copied to the output.
      if (j < t.size() && IsAnyWord(t[j], {"ALL", "DISTINCT"})) ++j;
      if (!WordAt(t, j, "TOP")) continue;
      Tokens count;
      std::size_t removeEnd;
      if (j + 1 < t.size() && t[j + 1].Is(TokenKind::LParen)) {
        const std::size_t m = MatchParenOrFail(t, j + 1);
        // The parentheses are kept, so a count such as (2 + 3) reaches LIMIT as one expression.
        count = Slice(t, j + 1, m + 1);
        removeEnd = m + 1;
      } else if (j + 1 < t.size() && t[j + 1].Is(TokenKind::Number)) {
        count = {t[j + 1]};
        removeEnd = j + 2;
      } else {
        SyntaxError("Incorrect syntax near 'TOP'.");
      }
      if (WordAt(t, removeEnd, "PERCENT")) Unsupported("TOP ... PERCENT");
      if (WordAt(t, removeEnd, "WITH") && WordAt(t, removeEnd + 1, "TIES")) Unsupported("TOP ... WITH TIES");
      // The SELECT ends at the parenthesis that closes its group, or at the end of the statement.
      std::size_t end = t.size();
      // Depth 0 is the level of this SELECT, and a ')' met there closes the group around it. The
      // test for UNION is limited to that level as well; in SQLite a LIMIT applies to the whole
      // compound query and not to one member.
      int depth = 0;
      for (std::size_t k = removeEnd; k < t.size(); ++k) {
        if (t[k].Is(TokenKind::LParen)) {
          ++depth;
        } else if (t[k].Is(TokenKind::RParen)) {
          if (depth == 0) {
            end = k;
            break;
          }
          --depth;
        } else if (depth == 0 && IsAnyWord(t[k], {"UNION", "EXCEPT", "INTERSECT"})) {
          Unsupported("TOP in a member of a UNION");
        }
      }
      // The pieces are what stands before TOP, the rest of this SELECT, LIMIT with the count, and
      // whatever follows the group. LIMIT has to come after the rest because SQLite wants it
      // behind ORDER BY.
      Tokens out = Slice(t, 0, j);
      out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(removeEnd),
                 t.begin() + static_cast<std::ptrdiff_t>(end));
      out.push_back(MakeWord("LIMIT"));
      // In TOP(5) the '(' has no space before it, so the flag is set to keep the count apart from
      // LIMIT.
      count.front().spaceBefore = true;
      out.insert(out.end(), count.begin(), count.end());
      out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(end), t.end());
      t = std::move(out);
      changed = true;
    }
    if (!changed) return t;
  }
}

// UPDATE TOP (n) ... / DELETE TOP (n) ...: the n rows SQL Server picks are any rows, as with LIMIT n.
Tokens MoveTopToEnd(Tokens t, std::size_t at) {
  // Without a TOP at this index the tokens are returned unchanged. UPDATE TOP (3) t SET a = 1
  // becomes UPDATE t SET a = 1 LIMIT (3). SQLite accepts LIMIT on UPDATE and DELETE only when it
  // is built with SQLITE_ENABLE_UPDATE_DELETE_LIMIT.
  if (!WordAt(t, at, "TOP")) return t;
  std::size_t end;
  if (at + 1 < t.size() && t[at + 1].Is(TokenKind::LParen)) {
    end = MatchParenOrFail(t, at + 1) + 1;
  } else if (at + 1 < t.size() && t[at + 1].Is(TokenKind::Number)) {
    end = at + 2;
  } else {
    SyntaxError("Incorrect syntax near 'TOP'.");
  }
  if (WordAt(t, end, "PERCENT")) Unsupported("TOP ... PERCENT");
  // The count is copied before the erase, which removes it together with TOP.
  Tokens count = Slice(t, at + 1, end);
  count.front().spaceBefore = true;
  t.erase(t.begin() + static_cast<std::ptrdiff_t>(at), t.begin() + static_cast<std::ptrdiff_t>(end));
  t.push_back(MakeWord("LIMIT"));
  t.insert(t.end(), count.begin(), count.end());
  return t;
}

// ---------------------------------------------------------------------------------------------
// + on texts

bool IsReserved(const Token& t) {
  // Words that cannot be an operand of their own. Without this list SELECT - 1 would be read as a
  // subtraction with SELECT as its left side. CASE is absent because ConcatPass tests for it
  // separately.
  return IsAnyWord(t, {"SELECT", "FROM",     "WHERE",   "AND",   "OR",      "NOT",    "IN",        "IS",
                       "LIKE",   "BETWEEN",  "AS",      "ON",    "JOIN",    "INNER",  "LEFT",      "RIGHT",
                       "OUTER",  "CROSS",    "FULL",    "GROUP", "ORDER",   "BY",     "HAVING",    "UNION",
                       "ALL",    "DISTINCT", "TOP",     "INTO",  "VALUES",  "SET",    "UPDATE",    "DELETE",
                       "INSERT", "WHEN",     "THEN",    "ELSE",  "END",     "ESCAPE", "ASC",       "DESC",
                       "EXISTS", "LIMIT",    "COLLATE", "WITH",  "CREATE",  "TABLE",  "ALTER",     "DROP",
                       "ADD",    "COLUMN",   "PRIMARY", "KEY",   "DEFAULT", "EXCEPT", "INTERSECT", "OFFSET"});
}

// SQL Server joins texts with + and SQLite with ||, but tokens carry no types, so the choice rests
// on the literals in a chain. The methods work on index ranges: Primary and Term return the index
// after the operand they read, or the start index when there is none. The token list is held by
// reference and must outlive the pass.
class ConcatPass {
 public:
  explicit ConcatPass(const Tokens& t) : t_(t) {}

  Tokens Run() {
    Tokens out;
    out.reserve(t_.size());
    Emit(0, t_.size(), out);
    return out;
  }

 private:
  std::size_t Primary(std::size_t k, std::size_t end) const {
    if (k >= end) return k;
    const Token& tok = t_[k];
    // A sign belongs to its operand, so -a is one operand. If no operand follows the sign, k is
    // returned and the sign is copied like any other token.
    if (tok.IsOp("+") || tok.IsOp("-") || tok.IsOp("~")) {
      std::size_t r = Primary(k + 1, end);
      return r == k + 1 ? k : r;
    }
    switch (tok.kind) {
      case TokenKind::String:
      case TokenKind::Number:
      case TokenKind::Binary:
      case TokenKind::Variable:
        return k + 1;
      case TokenKind::LParen: {
        std::size_t m = MatchParen(t_, k, end);
        return m == npos ? k : m + 1;
      }
      default:
        break;
    }
    if (tok.IsWord("CASE")) {
      std::size_t m = MatchCase(k, end);
      return m == npos ? k : m + 1;
    }
    // Reads a name with its dotted parts and, if '(' follows, its argument list, so t.name and
    // upper(x) are one operand each. A quoted name is accepted even when it spells a reserved
    // word.
    if (tok.kind == TokenKind::QuotedName || (tok.kind == TokenKind::Word && !IsReserved(tok))) {
      std::size_t j = k + 1;
      while (j + 1 < end && t_[j].Is(TokenKind::Dot) && (t_[j + 1].IsName() || t_[j + 1].IsOp("*"))) j += 2;
      if (j < end && t_[j].Is(TokenKind::LParen)) {
        std::size_t m = MatchParen(t_, j, end);
        if (m == npos) return k;
        j = m + 1;
      }
      return j;
    }
    return k;
  }

  // Index of the END closing the CASE at k (nested CASEs counted at the same parenthesis level).
  std::size_t MatchCase(std::size_t k, std::size_t end) const {
    // Here nest counts the CASEs opened after k and not yet ended. In CASE WHEN a THEN CASE b WHEN
    // 1 THEN 2 END END the first END lowers it from 1 to 0, and the second END is the match.
    int nest = 0;
    int depth = 0;
    for (std::size_t j = k + 1; j < end; ++j) {
      if (t_[j].Is(TokenKind::LParen)) ++depth;
      if (t_[j].Is(TokenKind::RParen)) --depth;
      if (depth != 0) continue;
      if (t_[j].IsWord("CASE")) ++nest;
      if (t_[j].IsWord("END")) {
        if (nest == 0) return j;
        --nest;
      }
    }
    return npos;
  }

  // Extends a primary by COLLATE and by *, / and %, which bind tighter than +. In 'n' + a * b the
  // operands are therefore 'n' and a * b. When nothing readable follows such an operator, the term
  // ends in front of it.
  std::size_t Term(std::size_t k, std::size_t end) const {
    std::size_t r = Primary(k, end);
    if (r == k) return k;
    for (;;) {
      if (r + 1 < end && t_[r].IsWord("COLLATE") && t_[r + 1].IsName()) {
        r += 2;
        continue;
      }
      if (r < end && (t_[r].IsOp("*") || t_[r].IsOp("/") || t_[r].IsOp("%"))) {
        std::size_t r2 = Primary(r + 1, end);
        if (r2 == r + 1) return r;
        r = r2;
        continue;
      }
      return r;
    }
  }

  // Only a bare literal counts. A string inside a call or a parenthesised group does not make the
  // chain around it a text chain.
  bool IsStringOperand(std::size_t a, std::size_t e) const {
    return e == a + 1 && t_[a].Is(TokenKind::String);
  }
  bool IsNumberOperand(std::size_t a, std::size_t e) const {
    // A signed literal such as -5 takes two tokens and is still a number.
    if (e == a + 1) return t_[a].Is(TokenKind::Number);
    return e == a + 2 && (t_[a].IsOp("-") || t_[a].IsOp("+")) && t_[a + 1].Is(TokenKind::Number);
  }

  // Tokens of the range with parenthesised groups and CASE bodies processed.
  void EmitFlat(std::size_t a, std::size_t e, Tokens& out) const {
    // Copies the range, but sends the inside of each group and CASE back through Emit, so that a
    // chain in an argument list is judged by its own operands. The inner range is shorter than the
    // outer one, so the recursion ends.
    for (std::size_t k = a; k < e;) {
      const std::size_t m = t_[k].Is(TokenKind::LParen) ? MatchParen(t_, k, e)
                            : t_[k].IsWord("CASE")      ? MatchCase(k, e)
                                                        : npos;
      if (m == npos) {
        out.push_back(t_[k++]);
        continue;
      }
      out.push_back(t_[k]);
      Emit(k + 1, m, out);
      out.push_back(t_[m]);
      k = m + 1;
    }
  }

  void Emit(std::size_t begin, std::size_t end, Tokens& out) const {
    std::size_t k = begin;
    while (k < end) {
      std::size_t e = Term(k, end);
      if (e == k) {
        // A range of one token holds no closing ')' or END, so EmitFlat copies just this token,
        // even if it is an unclosed '('.
        EmitFlat(k, k + 1, out);
        ++k;
        continue;
      }
      std::vector<std::pair<std::size_t, std::size_t>> operands{{k, e}};
      // Runs in step with operands: ops[i - 1] is the operator between operands[i - 1] and
      // operands[i].
      std::vector<std::size_t> ops;
      while (e < end && (t_[e].IsOp("+") || t_[e].IsOp("-"))) {
        std::size_t e2 = Term(e + 1, end);
        if (e2 == e + 1) break;
        ops.push_back(e);
        operands.emplace_back(e + 1, e2);
        e = e2;
      }
      bool plus = false, minus = false, text = false, number = false;
      for (std::size_t op : ops) (t_[op].IsOp("+") ? plus : minus) = true;
      for (auto [a, b] : operands) {
        text = text || IsStringOperand(a, b);
        number = number || IsNumberOperand(a, b);
      }
      // A minus or a number literal marks arithmetic: '1' + 2 is 3 in SQL Server and has to stay
      // an addition. In 'a' + name + 'b' there are only plus signs and a string literal, so both
      // operators become ||. A sum of two columns holds no string literal and keeps its +.
      const bool concat = plus && !minus && text && !number;
      for (std::size_t i = 0; i < operands.size(); ++i) {
        if (i > 0) {
          Token op = t_[ops[i - 1]];
          if (concat) op.text = "||";
          out.push_back(op);
        }
        auto [a, b] = operands[i];
        // In SQLite || binds tighter than *, / and %. 'n' + a * b must come out as 'n' || (a * b),
        // or else 'n' || a would be multiplied by b. Operands of one token need no parentheses.
        if (concat && b - a > 1) {
          Token open = MakePunct(TokenKind::LParen);
          open.spaceBefore = t_[a].spaceBefore;
          out.push_back(open);
          std::size_t mark = out.size();
          EmitFlat(a, b, out);
          // The index mark is the first token of the operand, whose space has moved to the '(' in
          // front of it. The operand has more than one token, so this element exists.
          out[mark].spaceBefore = false;
          out.push_back(Tight(MakePunct(TokenKind::RParen)));
        } else {
          EmitFlat(a, b, out);
        }
      }
      k = e;
    }
  }

  const Tokens& t_;
};

// ---------------------------------------------------------------------------------------------
// CREATE TABLE, ALTER TABLE

bool IsColumnConstraintStart(const Token& t) {
  return IsAnyWord(
      t, {"NOT", "NULL", "DEFAULT", "PRIMARY", "UNIQUE", "IDENTITY", "CONSTRAINT", "COLLATE", "CHECK",
          "REFERENCES", "ROWGUIDCOL", "SPARSE", "FILESTREAM", "FOREIGN", "CLUSTERED", "NONCLUSTERED"});
}

// Holds a column between parsing and rendering. CreateTable changes primaryKey, unique and notNull
// in between, so these flags may differ from what the source says.
struct ColumnDef {
  std::string name;
  std::string declared;  // type as written
  ColumnType type;
  bool notNull = false;
  // Finished SQL text, with parentheses where they are needed; empty means that the column has no
  // default.
  std::string defaultSql;
  bool identity = false;
  // The first value of an identity column. The initial values of seed and increment serve IDENTITY
  // without arguments.
  long long seed = 1;
  long long increment = 1;
  bool primaryKey = false;
  bool unique = false;
  std::string collate;              // explicit COLLATE as written
  std::vector<std::string> extras;  // CHECK (...), REFERENCES ...
};

// Moves k past the number, so the caller goes on at the comma or the end. The sign is taken off
// first because from_chars does not accept a +. The whole token must be used up: 1.5 stops at the
// point and is refused, as is a number too large for long long.
long long SignedNumber(const Tokens& t, std::size_t& k, std::size_t end) {
  bool negative = false;
  if (k < end && (t[k].IsOp("-") || t[k].IsOp("+"))) negative = t[k++].IsOp("-");
  if (k >= end || !t[k].Is(TokenKind::Number))
    SyntaxError("Incorrect syntax: a number is expected in IDENTITY.");
  const std::string& text = t[k++].text;
  long long v = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || stop != text.data() + text.size())
    SyntaxError("Incorrect syntax: IDENTITY takes whole numbers within the range of BIGINT.");
  return negative ? -v : v;
}

// Reads the tokens [a, b) as a name, a type and then options in any order until the range is used
// up. An option it does not know raises an error and is not skipped.
ColumnDef ParseColumnDef(const Tokens& t, std::size_t a, std::size_t b) {
  ColumnDef c;
  if (a >= b || !t[a].IsName()) SyntaxError("Incorrect syntax in a column definition.");
  c.name = t[a].Name();
  std::size_t p = a + 1;
  if (WordAt(t, p, "AS")) Unsupported("The computed column '" + c.name + "'");
  // The type takes in names up to the first constraint word, so a type of several words stays
  // whole, and a '(' behind it adds its length or precision. A quoted name is not compared with
  // the constraint words.
  const std::size_t typeStart = p;
  while (p < b && t[p].IsName() && !(t[p].kind == TokenKind::Word && IsColumnConstraintStart(t[p]))) ++p;
  if (p < b && p > typeStart && t[p].Is(TokenKind::LParen)) p = MatchParenOrFail(t, p, b) + 1;
  c.declared = TypeTextOf(t, typeStart, p);
  if (c.declared.empty()) SyntaxError(fmt::format("Column '{}' has no data type.", c.name));
  // Replaced here so that the declared text and the type parsed from it agree.
  if (EqualsAsciiNoCase(c.declared, "sysname")) c.declared = "NVARCHAR(128)";
  c.type = ParseDeclaredType(c.declared);
  if (c.type.family == TypeFamily::Unknown)
    SyntaxError(
        fmt::format("Column, parameter, or variable '{}': Cannot find data type {}.", c.name, c.declared));
  while (p < b) {
    const Token& k = t[p];
    if (k.IsWord("CONSTRAINT")) {
      // The name of a column constraint is dropped. The constraint itself follows and is read in
      // the next round.
      p += 2;
    } else if (k.IsWord("NOT") && WordAt(t, p + 1, "NULL")) {
      c.notNull = true;
      p += 2;
    } else if (k.IsWord("NOT") && WordAt(t, p + 1, "FOR") && WordAt(t, p + 2, "REPLICATION")) {
      p += 3;
    } else if (k.IsWord("NULL")) {
      c.notNull = false;
      ++p;
    } else if (k.IsWord("DEFAULT")) {
      std::size_t s = p + 1;
      // The default must be a parenthesised expression, a literal with or without a sign, a call
      // or a single word, so its end is known and later options are left for the loop. DEFAULT 0
      // NOT NULL ends after the 0. In DEFAULT NULL the word NULL is used up here and does not
      // reach the branch for nullability.
      std::size_t e = s;
      if (e < b && t[e].Is(TokenKind::LParen)) {
        e = MatchParenOrFail(t, e, b) + 1;
      } else if (e + 1 < b && (t[e].IsOp("-") || t[e].IsOp("+")) && t[e + 1].Is(TokenKind::Number)) {
        e += 2;
      } else if (e < b &&
                 (t[e].Is(TokenKind::String) || t[e].Is(TokenKind::Number) || t[e].Is(TokenKind::Binary))) {
        e += 1;
      } else if (e + 1 < b && t[e].Is(TokenKind::Word) && t[e + 1].Is(TokenKind::LParen)) {
        e = MatchParenOrFail(t, e + 1, b) + 1;
      } else if (e < b && t[e].Is(TokenKind::Word)) {
        e += 1;
      } else {
        SyntaxError("Incorrect syntax near 'DEFAULT'.");
      }
      std::string text = RenderTokens(t, s, e);
      // SQLite wants function calls in a default between parentheses.
      if (e - s > 1 && t[s].Is(TokenKind::Word)) text = "(" + text + ")";
      c.defaultSql = text;
      p = e;
    } else if (k.IsWord("IDENTITY")) {
      c.identity = true;
      ++p;
      if (p < b && t[p].Is(TokenKind::LParen)) {
        const std::size_t close = MatchParenOrFail(t, p, b);
        std::size_t q = p + 1;
        // SignedNumber moves q. For IDENTITY(100, 1) the seed is 100, q then stands on the comma,
        // and the increment is read behind it.
        c.seed = SignedNumber(t, q, close);
        if (q < close && t[q].Is(TokenKind::Comma)) {
          ++q;
          c.increment = SignedNumber(t, q, close);
        }
        p = close + 1;
      }
    } else if (k.IsWord("PRIMARY") && WordAt(t, p + 1, "KEY")) {
      c.primaryKey = true;
      p += 2;
      while (p < b && IsAnyWord(t[p], {"CLUSTERED", "NONCLUSTERED", "ASC", "DESC"})) ++p;
    } else if (k.IsWord("UNIQUE")) {
      c.unique = true;
      ++p;
      while (p < b && IsAnyWord(t[p], {"CLUSTERED", "NONCLUSTERED"})) ++p;
    } else if (k.IsWord("COLLATE") && p + 1 < b) {
      c.collate = t[p + 1].Name();
      p += 2;
    } else if (k.IsWord("CHECK") && p + 1 < b && t[p + 1].Is(TokenKind::LParen)) {
      const std::size_t close = MatchParenOrFail(t, p + 1, b);
      c.extras.push_back(RenderTokens(t, p, close + 1));
      p = close + 1;
    } else if (k.IsWord("REFERENCES") || (k.IsWord("FOREIGN") && WordAt(t, p + 1, "KEY"))) {
      // REFERENCES table [(columns)] [ON DELETE|UPDATE action]: kept as written (not enforced).
      std::size_t s = k.IsWord("FOREIGN") ? p + 2 : p;
      // Here s is the word REFERENCES. FOREIGN KEY in front of it is left out, because in SQLite a
      // column constraint of this kind begins at REFERENCES.
      std::size_t e = s + 1;
      while (e < b && (t[e].IsName() || t[e].Is(TokenKind::Dot)) &&
             !IsAnyWord(t[e], {"ON", "NOT", "NULL", "DEFAULT"}))
        ++e;
      if (e < b && t[e].Is(TokenKind::LParen)) e = MatchParenOrFail(t, e, b) + 1;
      // Takes ON DELETE and ON UPDATE in either order. The NULL of SET NULL is used up with the
      // action and so does not change the nullability of the column.
      while (WordAt(t, e, "ON") && (WordAt(t, e + 1, "DELETE") || WordAt(t, e + 1, "UPDATE"))) {
        e += 2;
        while (e < b && IsAnyWord(t[e], {"CASCADE", "NO", "ACTION", "SET", "NULL", "DEFAULT"})) ++e;
      }
      c.extras.push_back(RenderTokens(t, s, e));
      p = e;
    } else if (IsAnyWord(k, {"ROWGUIDCOL", "SPARSE", "FILESTREAM"})) {
      ++p;
    } else {
      SyntaxError(
          fmt::format("Incorrect syntax near '{}' in the definition of column '{}'.", TokenShown(k), c.name));
    }
  }
  if (c.identity) {
    const bool integral = c.type.family == TypeFamily::Integer || c.type.family == TypeFamily::BigInt ||
                          c.type.family == TypeFamily::SmallInt || c.type.family == TypeFamily::TinyInt ||
                          (c.type.family == TypeFamily::Decimal && c.type.scale == 0);
    if (!integral)
      SyntaxError(
          fmt::format("Identity column '{}' must be of data type int, bigint, smallint, tinyint, or decimal "
                      "or numeric with a scale of 0.",
                      c.name));
    // AUTOINCREMENT counts up by one, so no other step can be kept. A seed other than 1 is
    // possible through the extra statement CreateTable adds.
    if (c.increment != 1) Unsupported("IDENTITY with an increment other than 1");
  }
  return c;
}

// The SQLite definition of a column.
std::string RenderColumnDef(const ColumnDef& c) {
  std::string s = QuoteIdentifier(c.name) + " ";
  if (c.identity) {
    // SQLite allows AUTOINCREMENT only on a column declared exactly INTEGER PRIMARY KEY, so the
    // declared type, BIGINT or DECIMAL(10,0) for example, is given up here.
    s += "INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL";
  } else {
    std::string declared = CanonicalDeclaredType(c.declared);
    if (declared == "INTEGER") declared = "INT";  // INTEGER would make a primary key a rowid alias
    s += declared;
    if (c.primaryKey) s += " PRIMARY KEY";
    // SQLite lets a PRIMARY KEY column hold NULL unless it is the rowid, so NOT NULL is written
    // out for keys.
    if (c.notNull || c.primaryKey || c.type.family == TypeFamily::RowVersion) s += " NOT NULL";
  }
  if (c.unique) s += " UNIQUE";
  std::string_view collation = DefaultCollationFor(c.type);
  // An explicit collation matters only when it asks for exact comparison: Latin1_General_CS_AS
  // contains _CS and gives BINARY. A name with none of these marks keeps the default for the type.
  // BINARY is what SQLite uses without a clause, so none is written for it.
  if (!c.collate.empty() && (c.type.IsText() || c.type.family == TypeFamily::Guid)) {
    std::string upper = c.collate;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper.find("_CS") != std::string::npos || upper.find("_BIN") != std::string::npos ||
        upper == "BINARY")
      collation = "BINARY";
  }
  if (!collation.empty() && collation != "BINARY") s += " COLLATE " + std::string(collation);
  if (!c.defaultSql.empty()) {
    s += " DEFAULT " + c.defaultSql;
  } else if (c.type.family == TypeFamily::RowVersion) {
    // The expression runs for each inserted row that gives no value and yields 8 random bytes.
    // SQLite accepts an expression as a default only in parentheses.
    s += " DEFAULT (randomblob(8))";
  }
  for (const std::string& e : c.extras) s += " " + e;
  if (!c.identity) s += IntegerRangeConstraint(c.type, QuoteIdentifier(c.name));
  return s;
}

// Keys fill columns, and other constraints fill text. The name is kept apart in both cases and
// CreateTable writes it back, so text must not repeat it.
struct TableConstraint {
  std::string name;
  enum { PrimaryKey, Unique, Other } kind = Other;
  std::vector<std::string> columns;
  std::string text;  // for Other
};

TableConstraint ParseTableConstraint(const Tokens& t, std::size_t a, std::size_t b) {
  TableConstraint c;
  std::size_t p = a;
  if (t[p].IsWord("CONSTRAINT")) {
    if (p + 1 >= b) SyntaxError("Incorrect syntax near 'CONSTRAINT'.");
    c.name = t[p + 1].Name();
    p += 2;
  }
  if (WordAt(t, p, "PRIMARY") && WordAt(t, p + 1, "KEY")) {
    c.kind = TableConstraint::PrimaryKey;
    p += 2;
  } else if (WordAt(t, p, "UNIQUE")) {
    c.kind = TableConstraint::Unique;
    p += 1;
  } else {
    c.text = RenderTokens(t, p, b);
    // WITH (...) and ON [filegroup] after a FOREIGN KEY or CHECK are not kept.
    return c;
  }
  while (p < b && IsAnyWord(t[p], {"CLUSTERED", "NONCLUSTERED"})) ++p;
  if (p >= b || !t[p].Is(TokenKind::LParen))
    SyntaxError("Incorrect syntax: a column list is expected in a key.");
  const std::size_t close = MatchParenOrFail(t, p, b);
  // Only the first token of an item is used, so (a DESC, b) gives the columns a and b without
  // their direction.
  for (auto [s, e] : SplitAtCommas(t, p + 1, close)) {
    if (s >= e || !t[s].IsName()) SyntaxError("Incorrect syntax in a key column list.");
    c.columns.push_back(t[s].Name());
  }
  return c;
}

// Ignores ASCII case because a key may spell a column differently from its definition.
bool ContainsNoCase(const std::vector<std::string>& v, const std::string& s) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& x) { return EqualsAsciiNoCase(x, s); });
}

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string s = "(";
  for (std::size_t i = 0; i < columns.size(); ++i) s += (i ? ", " : "") + QuoteIdentifier(columns[i]);
  return s + ")";
}

// Makes the same choices as Qualified does for tokens: no prefix for the own database, and temp
// written without quotes.
std::string RenderTableName(const TableName& n) {
  if (n.schema.empty() || n.schema == "main") return QuoteIdentifier(n.name);
  return (n.schema == "temp" ? std::string("temp") : QuoteIdentifier(n.schema)) + "." +
         QuoteIdentifier(n.name);
}

std::vector<TranslatedStatement> CreateTable(const Tokens& t, TranslatedStatement st) {
  TableRef ref = ReadTableRef(t, 2, t.size());
  if (!ref.ok) SyntaxError("Incorrect syntax near 'TABLE'.");
  st.kind = StatementKind::CreateTable;
  st.table = ref.name;
  std::size_t open = ref.end;
  if (open >= t.size() || !t[open].Is(TokenKind::LParen))
    SyntaxError("Incorrect syntax: '(' expected after the table name.");
  const std::size_t close = MatchParenOrFail(t, open);
  std::vector<ColumnDef> columns;
  std::vector<TableConstraint> constraints;
  for (auto [a, b] : SplitAtCommas(t, open + 1, close)) {
    if (a >= b) SyntaxError("Incorrect syntax near ','.");
    // The first word tells a table constraint from a column. Only bare words match, so a column
    // whose quoted name is Unique is still read as a column.
    if (IsAnyWord(t[a], {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"})) {
      constraints.push_back(ParseTableConstraint(t, a, b));
    } else {
      columns.push_back(ParseColumnDef(t, a, b));
    }
  }
  if (columns.empty()) SyntaxError("A table must have at least one column.");
  const ColumnDef* identity = nullptr;
  for (const ColumnDef& c : columns) {
    if (!c.identity) continue;
    if (identity) SyntaxError("Multiple identity columns specified for table '" + st.table.name + "'.");
    // Points into columns, so the vector must not grow or be reordered from here on. Changing
    // fields in place does no harm.
    identity = &c;
  }
  if (identity) {
    // The identity column is the table's rowid; any other key becomes a unique constraint.
    for (ColumnDef& c : columns) {
      // SQLite allows one primary key per table, and the identity column takes it. With id INT
      // IDENTITY, code INT PRIMARY KEY the column code becomes NOT NULL UNIQUE, which still
      // refuses duplicates and nulls.
      if (&c != identity && c.primaryKey) {
        c.primaryKey = false;
        c.unique = true;
        c.notNull = true;
      }
    }
    for (auto it = constraints.begin(); it != constraints.end();) {
      if (it->kind == TableConstraint::PrimaryKey) {
        // PRIMARY KEY (id) on the identity column alone would repeat the key RenderColumnDef
        // writes, so it is dropped. A key such as (id, code) stays as a UNIQUE constraint, and its
        // columns become NOT NULL.
        if (it->columns.size() == 1 && EqualsAsciiNoCase(it->columns[0], identity->name)) {
          it = constraints.erase(it);
          continue;
        }
        it->kind = TableConstraint::Unique;
        for (ColumnDef& c : columns)
          if (ContainsNoCase(it->columns, c.name)) c.notNull = true;
      }
      ++it;
    }
  }
  // A table-level primary key is left at this point only when there is no identity column. Its
  // columns need an explicit NOT NULL for the same reason as in RenderColumnDef.
  for (const TableConstraint& k : constraints) {
    if (k.kind != TableConstraint::PrimaryKey) continue;
    for (ColumnDef& c : columns)
      if (ContainsNoCase(k.columns, c.name)) c.notNull = true;
  }
  std::string sql = "CREATE TABLE " + RenderTableName(st.table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + RenderColumnDef(columns[i]);
  for (const TableConstraint& k : constraints) {
    sql += ", ";
    if (!k.name.empty()) sql += "CONSTRAINT " + QuoteIdentifier(k.name) + " ";
    switch (k.kind) {
      case TableConstraint::PrimaryKey:
        sql += "PRIMARY KEY " + ColumnList(k.columns);
        break;
      case TableConstraint::Unique:
        sql += "UNIQUE " + ColumnList(k.columns);
        break;
      case TableConstraint::Other:
        sql += k.text;
        break;
    }
  }
  sql += ")";
  st.sql = sql;
  std::vector<TranslatedStatement> out{st};
  // SQLite keeps the highest rowid given out for an AUTOINCREMENT table in sqlite_sequence, and
  // the next row gets one more. For IDENTITY(100, 1) the stored value is 99. This must run after
  // the CREATE, because sqlite_sequence itself comes into being with the first such table.
  if (identity && identity->seed != 1) {
    TranslatedStatement seed = st;
    seed.kind = StatementKind::Other;
    std::string schema = st.table.schema == "main"
                             ? "main"
                             : (st.table.schema == "temp" ? "temp" : QuoteIdentifier(st.table.schema));
    seed.sql = fmt::format("INSERT INTO {}.sqlite_sequence (name, seq) VALUES ({}, {})", schema,
                           QuoteLiteral(st.table.name), identity->seed - 1);
    out.push_back(seed);
  }
  return out;
}

std::vector<TranslatedStatement> AlterTable(const Tokens& t, TranslatedStatement st) {
  TableRef ref = ReadTableRef(t, 2, t.size());
  if (!ref.ok) SyntaxError("Incorrect syntax near 'TABLE'.");
  st.kind = StatementKind::Ddl;
  st.table = ref.name;
  const std::string head = "ALTER TABLE " + RenderTableName(ref.name);
  std::size_t p = ref.end;
  std::vector<TranslatedStatement> out;
  if (WordAt(t, p, "ADD")) {
    ++p;
    if (WordAt(t, p, "COLUMN")) ++p;
    // SQLite adds one column per ALTER TABLE, so ADD a INT, b INT becomes two statements in the
    // order written. Each is a copy of st and so carries the same original text and schemas.
    for (auto [a, b] : SplitAtCommas(t, p, t.size())) {
      if (a >= b) SyntaxError("Incorrect syntax near ','.");
      if (IsAnyWord(t[a], {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"}))
        Unsupported("ALTER TABLE ... ADD CONSTRAINT");
      ColumnDef c = ParseColumnDef(t, a, b);
      // SQLite cannot add a PRIMARY KEY or UNIQUE column to an existing table.
      if (c.identity || c.primaryKey || c.unique) Unsupported("Adding an identity, key or unique column");
      TranslatedStatement s = st;
      s.sql = head + " ADD COLUMN " + RenderColumnDef(c);
      out.push_back(std::move(s));
    }
    return out;
  }
  if (WordAt(t, p, "DROP")) {
    ++p;
    // In T-SQL a DROP without the word COLUMN names a constraint.
    if (!WordAt(t, p, "COLUMN")) Unsupported("ALTER TABLE ... DROP CONSTRAINT");
    ++p;
    for (auto [a, b] : SplitAtCommas(t, p, t.size())) {
      if (b != a + 1 || !t[a].IsName()) SyntaxError("Incorrect syntax in ALTER TABLE ... DROP COLUMN.");
      TranslatedStatement s = st;
      s.sql = head + " DROP COLUMN " + QuoteIdentifier(t[a].Name());
      out.push_back(std::move(s));
    }
    return out;
  }
  if (WordAt(t, p, "ALTER")) Unsupported("ALTER TABLE ... ALTER COLUMN");
  // Other forms are passed on with just the general rewrites applied.
  st.sql = RenderTokens(t);
  return {st};
}

std::vector<TranslatedStatement> CreateIndex(const Tokens& t, TranslatedStatement st) {
  std::size_t p = 1;
  bool unique = false;
  if (WordAt(t, p, "UNIQUE")) {
    unique = true;
    ++p;
  }
  while (p < t.size() && IsAnyWord(t[p], {"CLUSTERED", "NONCLUSTERED"})) ++p;
  if (!WordAt(t, p, "INDEX")) Unsupported("This CREATE statement");
  ++p;
  if (p >= t.size() || !t[p].IsName()) SyntaxError("Incorrect syntax near 'INDEX'.");
  const std::string index = t[p].Name();
  ++p;
  if (!WordAt(t, p, "ON")) SyntaxError("Incorrect syntax: ON expected after the index name.");
  TableRef ref = ReadTableRef(t, p + 1, t.size());
  if (!ref.ok || ref.end >= t.size() || !t[ref.end].Is(TokenKind::LParen))
    SyntaxError("Incorrect syntax near 'ON'.");
  const std::size_t close = MatchParenOrFail(t, ref.end);
  std::string sql = unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  // In SQLite the schema goes with the index name, and the table after ON stands without one. An
  // index ix on s.t is created as s.ix ON t.
  TableName indexName{ref.name.schema, index};
  sql += RenderTableName(indexName) + " ON " + QuoteIdentifier(ref.name.name) + " " +
         RenderTokens(t, ref.end, close + 1);
  std::size_t q = close + 1;
  // SQLite has no included columns, so the list is passed over. It has to be skipped for a WHERE
  // behind it to be found.
  if (WordAt(t, q, "INCLUDE") && q + 1 < t.size() && t[q + 1].Is(TokenKind::LParen))
    q = MatchParenOrFail(t, q + 1) + 1;
  if (WordAt(t, q, "WHERE")) {
    // The filter ends at WITH or at ON with something behind it, which in T-SQL begin the index
    // options and the filegroup. Neither is copied.
    std::size_t e = q + 1;
    while (e < t.size() && !t[e].IsWord("WITH") && !(t[e].IsWord("ON") && e + 1 < t.size())) ++e;
    sql += " " + RenderTokens(t, q, e);
  }
  st.kind = StatementKind::Ddl;
  st.table = ref.name;
  st.sql = sql;
  return {st};
}

// The caller guarantees at least three tokens, so t[1] is read without a test.
std::vector<TranslatedStatement> Drop(const Tokens& t, TranslatedStatement st) {
  st.kind = StatementKind::Ddl;
  std::size_t p = 2;
  std::string ifExists;
  if (WordAt(t, p, "IF") && WordAt(t, p + 1, "EXISTS")) {
    ifExists = "IF EXISTS ";
    p += 2;
  }
  std::vector<TranslatedStatement> out;
  if (t[1].IsWord("TABLE") || t[1].IsWord("VIEW")) {
    const std::string what = t[1].IsWord("TABLE") ? "TABLE " : "VIEW ";
    // SQLite drops one object per statement, so DROP TABLE a, b gives two, and IF EXISTS is
    // repeated in each. Tokens left over behind a name are an error.
    for (auto [a, b] : SplitAtCommas(t, p, t.size())) {
      TableRef ref = ReadTableRef(t, a, b);
      if (!ref.ok || ref.end != b) SyntaxError("Incorrect syntax in DROP " + what);
      TranslatedStatement s = st;
      s.table = ref.name;
      s.sql = "DROP " + what + ifExists + RenderTableName(ref.name);
      out.push_back(std::move(s));
    }
    return out;
  }
  if (t[1].IsWord("INDEX")) {
    for (auto [a, b] : SplitAtCommas(t, p, t.size())) {
      // table.index (possibly schema-qualified) or index ON table
      std::vector<std::string> names;
      std::size_t k = a;
      std::string schema = "main";
      // The index is names.back() in each accepted form: t.ix, s.t.ix and ix ON t. Of the table
      // only the schema is used, because SQLite finds an index by its schema and name.
      while (k < b && t[k].IsName() && !t[k].IsWord("ON")) {
        names.push_back(t[k].Name());
        ++k;
        if (k < b && t[k].Is(TokenKind::Dot)) ++k;
      }
      if (names.empty()) SyntaxError("Incorrect syntax in DROP INDEX.");
      if (WordAt(t, k, "ON")) {
        TableRef ref = ReadTableRef(t, k + 1, b);
        if (!ref.ok) SyntaxError("Incorrect syntax in DROP INDEX.");
        schema = ref.name.schema;
      } else if (names.size() == 3) {
        schema = names[0];
      } else if (names.size() != 2) {
        SyntaxError(
            "An index to drop is named with its table: DROP INDEX table.index or DROP INDEX index ON table.");
      }
      TranslatedStatement s = st;
      s.sql = "DROP INDEX " + ifExists + RenderTableName(TableName{schema, names.back()});
      out.push_back(std::move(s));
    }
    return out;
  }
  st.sql = RenderTokens(t);
  return {st};
}

// ---------------------------------------------------------------------------------------------
// sp_rename

// Parts of a name given as a text: a.b, [a.b].c, "x" (brackets with ]] inside).
std::vector<std::string> ParseNameText(const std::string& text) {
  // The text comes out of a string literal, so the tokenizer has not split it. [a.b].c gives a.b
  // and c, and [x]]y] gives x]y. An empty text gives one empty part, so the result is never empty.
  std::vector<std::string> parts;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    std::string part;
    if (i < n && (text[i] == '[' || text[i] == '"')) {
      const char close = text[i] == '[' ? ']' : '"';
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == close) {
          if (i + 1 < n && text[i + 1] == close) {
            part += close;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        part += text[i++];
      }
      if (!closed) SyntaxError("The name '" + text + "' has an unclosed quoted part.");
    } else {
      while (i < n && text[i] != '.') part += text[i++];
    }
    parts.push_back(part);
    if (i >= n) break;
    // After a quoted part only a dot or the end may follow, so [a]b is refused.
    if (text[i] != '.') SyntaxError("Incorrect name '" + text + "'.");
    ++i;
  }
  return parts;
}

// Works on the tokens as written, before NamesPass, so the database and dbo are still there to be
// checked. The argument first is the index where the arguments begin; if there are none, the
// missing parameters are reported further down.
TranslatedStatement Rename(const Tokens& t, std::size_t first, TranslatedStatement st, DialectHost& host) {
  struct Arg {
    bool literal = false;
    std::string text;                // literal value
    std::vector<std::string> parts;  // name parts
    std::string param;               // @objname etc. when named
  };
  std::vector<Arg> args;
  if (first < t.size()) {
    for (auto [a, b] : SplitAtCommas(t, first, t.size())) {
      Arg arg;
      // Needs two tokens for @name and =, after which a moves on to the value.
      if (b >= a + 2 && t[a].Is(TokenKind::Variable) && t[a + 1].IsOp("=")) {
        arg.param = t[a].text;
        a += 2;
      }
      if (b == a + 1 && t[a].Is(TokenKind::String)) {
        arg.literal = true;
        arg.text = t[a].value;
      } else {
        for (std::size_t k = a; k < b; ++k) {
          // Names and dots must alternate, with names at even offsets from the start of the value
          // and dots at odd ones.
          const bool expectName = (k - a) % 2 == 0;
          if (expectName && t[k].IsName()) {
            arg.parts.push_back(t[k].Name());
          } else if (!expectName && t[k].Is(TokenKind::Dot)) {
            continue;
          } else {
            SyntaxError("Incorrect syntax in the arguments of sp_rename.");
          }
        }
        if (arg.parts.empty()) SyntaxError("sp_rename expects a name.");
      }
      args.push_back(std::move(arg));
    }
  }
  // Named arguments may come in any order.
  Arg* objName = nullptr;
  Arg* newName = nullptr;
  Arg* objType = nullptr;
  for (std::size_t i = 0; i < args.size(); ++i) {
    Arg& a = args[i];
    // An argument without a name counts by its position among all arguments. The pointers stay
    // valid because args no longer grows.
    if (EqualsAsciiNoCase(a.param, "@objname") || (a.param.empty() && i == 0)) {
      objName = &a;
    } else if (EqualsAsciiNoCase(a.param, "@newname") || (a.param.empty() && i == 1)) {
      newName = &a;
    } else if (EqualsAsciiNoCase(a.param, "@objtype") || (a.param.empty() && i == 2)) {
      objType = &a;
    } else {
      SyntaxError("sp_rename has the arguments @objname, @newname and @objtype only.");
    }
  }
  if (!objName || !newName)
    SyntaxError("Procedure or function 'sp_rename' expects parameters '@objname' and '@newname'.");
  // A literal such as 'dbo.t' still has to be split, while an argument written as a name was split
  // when it was read.
  std::vector<std::string> parts = objName->literal ? ParseNameText(objName->text) : objName->parts;
  std::string target;
  if (newName->literal) {
    target = newName->text;  // the new name is taken as written, brackets included
  } else {
    if (newName->parts.size() != 1) SyntaxError("The new name given to sp_rename is a single name.");
    target = newName->parts[0];
  }
  if (target.empty()) SyntaxError("The new name given to sp_rename is empty.");
  std::string type = "OBJECT";
  if (objType) {
    type = objType->literal ? objType->text : (objType->parts.empty() ? "" : objType->parts.back());
  }
  auto checkDatabase = [&](const std::string& database) {
    // An empty database or schema, as in db..t, passes both checks.
    if (!database.empty() && host.SchemaForDatabase(database) != "main")
      Unsupported("Renaming an object of another database");
  };
  auto checkSchema = [&](const std::string& schema) {
    if (!schema.empty() && !EqualsAsciiNoCase(schema, "dbo"))
      Raise(errnum::DbNoSuchTable, kSource,
            "No item by the name of '" + objName->text + "' could be found: the schema is dbo.");
  };
  if (EqualsAsciiNoCase(type, "OBJECT") || type.empty()) {
    if (parts.empty() || parts.size() > 3) SyntaxError("Incorrect object name given to sp_rename.");
    if (parts.size() == 3) checkDatabase(parts[0]);
    // The schema is counted from the end: in db.dbo.t it is parts[1], and in dbo.t it is parts[0].
    if (parts.size() >= 2) checkSchema(parts[parts.size() - 2]);
    st.kind = StatementKind::RenameTable;
    st.table = TableName{"main", parts.back()};
    st.newName = target;
    st.sql = "ALTER TABLE " + QuoteIdentifier(st.table.name) + " RENAME TO " + QuoteIdentifier(target);
    return st;
  }
  if (EqualsAsciiNoCase(type, "COLUMN")) {
    if (parts.size() < 2 || parts.size() > 4)
      SyntaxError("A column given to sp_rename is named table.column.");
    if (parts.size() == 4) checkDatabase(parts[0]);
    // The column adds one part, so the schema is third from the end: in db.dbo.t.c that is
    // parts[1], with the table at parts[2].
    if (parts.size() >= 3) checkSchema(parts[parts.size() - 3]);
    st.kind = StatementKind::RenameColumn;
    st.table = TableName{"main", parts[parts.size() - 2]};
    st.column = parts.back();
    st.newName = target;
    st.sql = "ALTER TABLE " + QuoteIdentifier(st.table.name) + " RENAME COLUMN " +
             QuoteIdentifier(st.column) + " TO " + QuoteIdentifier(target);
    return st;
  }
  Unsupported("sp_rename of the object type '" + type + "'");
}

// ---------------------------------------------------------------------------------------------
// SELECT

bool IsAggregate(const Token& t) {
  return IsAnyWord(t, {"COUNT", "COUNT_BIG", "SUM", "MIN", "MAX", "AVG", "TOTAL", "GROUP_CONCAT",
                       "STRING_AGG", "STDEV", "STDEVP", "VAR", "VARP"});
}

// The statement with the row key column added, when it reads one base table of the own database.
std::string WithRowKey(const Tokens& t, TableName& table) {
  // Gives an empty text and leaves table untouched when the result rows are not taken to match
  // rows of one table. Otherwise SELECT a FROM t x gains a column x._rowid_ under the name in
  // kRowKeyColumn.
  if (t.empty() || !t[0].IsWord("SELECT")) return {};
  if (WordAt(t, 1, "DISTINCT")) return {};
  std::size_t from = npos;
  int depth = 0;
  for (std::size_t k = 1; k < t.size(); ++k) {
    if (t[k].Is(TokenKind::LParen)) ++depth;
    if (t[k].Is(TokenKind::RParen)) --depth;
    // Parentheses are passed over, so the FROM of a subquery in the select list is not taken for
    // the statement's own.
    if (depth != 0) continue;
    if (t[k].IsWord("FROM")) {
      from = k;
      break;
    }
    if (IsAggregate(t[k]) && k + 1 < t.size() && t[k + 1].Is(TokenKind::LParen)) return {};
  }
  if (from == npos) return {};
  TableRef ref = ReadTableRef(t, from + 1, t.size());
  if (!ref.ok || ref.name.schema != "main") return {};
  std::size_t p = ref.end;
  Token qualifier = MakeName(ref.name.name);
  if (WordAt(t, p, "AS")) ++p;
  // A name behind the table is an alias unless it is a word that begins the next part of the
  // query; bare keywords count as names too. Once a table has an alias SQLite knows it by that
  // alone, so the qualifier has to change with it.
  if (p < t.size() && t[p].IsName() &&
      !IsAnyWord(t[p], {"WHERE", "ORDER", "LIMIT", "GROUP", "HAVING", "UNION", "EXCEPT", "INTERSECT", "JOIN",
                        "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "WINDOW", "OUTER"})) {
    qualifier = MakeName(t[p].Name());
    ++p;
  }
  depth = 0;
  for (std::size_t k = p; k < t.size(); ++k) {
    if (t[k].Is(TokenKind::LParen)) ++depth;
    if (t[k].Is(TokenKind::RParen)) --depth;
    if (depth != 0) continue;
    if (t[k].Is(TokenKind::Comma) ||
        IsAnyWord(t[k], {"JOIN", "GROUP", "HAVING", "UNION", "EXCEPT", "INTERSECT", "WINDOW", "APPLY"}))
      return {};
  }
  table = ref.name;
  Tokens out = Slice(t, 0, from);
  // The key goes in as the last column, right before FROM, so the written columns keep their
  // positions.
  out.push_back(Tight(MakePunct(TokenKind::Comma)));
  out.push_back(qualifier);
  out.push_back(MakePunct(TokenKind::Dot));
  out.push_back(Tight(MakeWord("_rowid_")));
  out.push_back(MakeWord("AS"));
  out.push_back(MakeName(std::string(kRowKeyColumn)));
  out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(from), t.end());
  return RenderTokens(out);
}

std::vector<TranslatedStatement> Select(const Tokens& t, TranslatedStatement st) {
  // SELECT ... INTO target [FROM ...]
  std::size_t into = npos;
  int depth = 0;
  for (std::size_t k = 1; k < t.size(); ++k) {
    if (t[k].Is(TokenKind::LParen)) ++depth;
    if (t[k].Is(TokenKind::RParen)) --depth;
    if (depth != 0) continue;
    // INTO stands before FROM, so the search can stop there. A SELECT without FROM is searched to
    // its end.
    if (t[k].IsWord("FROM") || IsAnyWord(t[k], {"UNION", "EXCEPT", "INTERSECT"})) break;
    if (t[k].IsWord("INTO")) {
      into = k;
      break;
    }
  }
  if (into != npos) {
    TableRef ref = ReadTableRef(t, into + 1, t.size());
    if (!ref.ok) SyntaxError("Incorrect syntax near 'INTO'.");
    // SQLite has no SELECT INTO. For SELECT a INTO b FROM c the SQL becomes SELECT a FROM c and b
    // goes into st.table, so running the SQL alone does not create b.
    Tokens rest = Slice(t, 0, into);
    rest.insert(rest.end(), t.begin() + static_cast<std::ptrdiff_t>(ref.end), t.end());
    st.kind = StatementKind::SelectInto;
    st.table = ref.name;
    st.sql = RenderTokens(rest);
    return {st};
  }
  st.kind = StatementKind::Select;
  st.sql = RenderTokens(t);
  TableName table;
  st.sqlWithRowKey = WithRowKey(t, table);
  // For a query without a row key st.table is left as it was.
  if (!st.sqlWithRowKey.empty()) st.table = table;
  return {st};
}

// ---------------------------------------------------------------------------------------------

std::vector<TranslatedStatement> TranslateStatement(const Tokens& raw, std::string original,
                                                    DialectHost& host) {
  TranslatedStatement st;
  st.original = std::move(original);
  if (raw.empty()) return {};
  const Token& first = raw[0];

  // Statements recognised before any rewrite (their names are read as written).
  if (first.IsWord("GO") && raw.size() == 1) {
    st.kind = StatementKind::NoOp;
    return {st};
  }
  if (first.IsWord("EXEC") || first.IsWord("EXECUTE") || first.IsWord("sp_rename")) {
    std::size_t k = first.IsWord("sp_rename") ? 0 : 1;
    // the procedure's name, possibly sys.sp_rename or dbo.sp_rename
    std::string proc;
    while (k < raw.size() && raw[k].IsName()) {
      // Only the last part is kept, so sys.sp_rename and dbo.sp_rename are treated alike. The loop
      // leaves k on the first argument.
      proc = raw[k].Name();
      ++k;
      if (k < raw.size() && raw[k].Is(TokenKind::Dot)) {
        ++k;
      } else {
        break;
      }
    }
    if (!EqualsAsciiNoCase(proc, "sp_rename")) Unsupported("The stored procedure '" + proc + "'");
    return {Rename(raw, k, st, host)};
  }
  if (first.IsWord("SET")) {
    if (raw.size() >= 2 &&
        IsAnyWord(raw[1], {"NOCOUNT", "IDENTITY_INSERT", "ANSI_NULLS", "ANSI_PADDING", "ANSI_WARNINGS",
                           "ANSI_NULL_DFLT_ON", "QUOTED_IDENTIFIER", "XACT_ABORT", "DATEFORMAT",
                           "LOCK_TIMEOUT", "CONCAT_NULL_YIELDS_NULL", "ARITHABORT", "TRANSACTION",
                           "NUMERIC_ROUNDABORT", "IMPLICIT_TRANSACTIONS", "DEADLOCK_PRIORITY"})) {
      // These settings are accepted without any SQL to run. A SET that is not in the list raises
      // an error, so it is not lost unnoticed.
      st.kind = StatementKind::NoOp;
      return {st};
    }
    Unsupported("SET " + (raw.size() >= 2 ? TokenShown(raw[1]) : std::string()));
  }
  if (first.IsWord("BEGIN")) {
    // A transaction name behind BEGIN TRAN is accepted and dropped.
    if (raw.size() == 1 || IsAnyWord(raw[1], {"TRAN", "TRANSACTION"})) {
      st.kind = StatementKind::Begin;
      st.sql = "BEGIN";
      return {st};
    }
    Unsupported("A BEGIN ... END block");
  }
  if (first.IsWord("COMMIT") || first.IsWord("ROLLBACK")) {
    if (raw.size() > 1 && !IsAnyWord(raw[1], {"TRAN", "TRANSACTION", "WORK"}))
      Unsupported("ROLLBACK to a save point");
    st.kind = first.IsWord("COMMIT") ? StatementKind::Commit : StatementKind::Rollback;
    st.sql = first.IsWord("COMMIT") ? "COMMIT" : "ROLLBACK";
    return {st};
  }
  if (first.IsWord("USE")) Unsupported("USE (a connection stays in its database)");
  if (IsAnyWord(first, {"DECLARE", "IF", "WHILE", "PRINT", "RAISERROR", "THROW", "SAVE"}))
    Unsupported("The statement " + first.text);

  Tokens t = raw;
  if (first.IsWord("TRUNCATE")) {
    if (!WordAt(t, 1, "TABLE")) SyntaxError("Incorrect syntax near 'TRUNCATE'.");
    // SQLite has no TRUNCATE. Changing the two words in place gives DELETE FROM t, which then
    // takes the usual way through the rewrites to the DELETE branch.
    t[0].text = "DELETE";
    t[1].text = "FROM";
  }

  // Rewrites that apply to every statement.
  t = NamesPass(host, st).Run(t);
  // NamesPass has to run first, because the builders read table names in the short form it leaves.
  // It also writes into st, so st must not be copied into a result before that.
  t = RewriteFunctions(t);
  t = RewriteTop(std::move(t));
  t = ConcatPass(t).Run();

  // Refers into t, so it must not be read again once a branch has inserted tokens or assigned t.
  const Token& head = t[0];
  if (head.IsWord("SELECT")) return Select(t, st);
  if (head.IsWord("INSERT")) {
    // T-SQL allows INSERT t, while SQLite requires INTO. With the word in place the table starts
    // at index 2.
    if (!WordAt(t, 1, "INTO")) t.insert(t.begin() + 1, MakeWord("INTO"));
    TableRef ref = ReadTableRef(t, 2, t.size());
    // A table that cannot be read is no error here: st.table stays as it was and the statement is
    // still rendered.
    if (ref.ok) st.table = ref.name;
    st.kind = StatementKind::Insert;
    st.sql = RenderTokens(t);
    return {st};
  }
  if (head.IsWord("UPDATE")) {
    // TOP has to go first, so that the table stands at index 1.
    t = MoveTopToEnd(std::move(t), 1);
    TableRef ref = ReadTableRef(t, 1, t.size());
    if (ref.ok) st.table = ref.name;
    st.kind = StatementKind::Update;
    st.sql = RenderTokens(t);
    return {st};
  }
  if (head.IsWord("DELETE")) {
    t = MoveTopToEnd(std::move(t), 1);
    // Must follow the move of TOP, which would otherwise stand where FROM is looked for. DELETE
    // TOP (2) t becomes DELETE t LIMIT (2) and then DELETE FROM t LIMIT (2).
    if (!WordAt(t, 1, "FROM")) t.insert(t.begin() + 1, MakeWord("FROM"));
    TableRef ref = ReadTableRef(t, 2, t.size());
    if (ref.ok) st.table = ref.name;
    st.kind = StatementKind::Delete;
    st.sql = RenderTokens(t);
    return {st};
  }
  if (head.IsWord("CREATE")) {
    if (WordAt(t, 1, "TABLE")) return CreateTable(t, st);
    // For a lone CREATE the word itself is tested. It matches none of the list, and the error
    // below is raised.
    if (IsAnyWord(t.size() > 1 ? t[1] : head, {"UNIQUE", "INDEX", "CLUSTERED", "NONCLUSTERED"}))
      return CreateIndex(t, st);
    if (WordAt(t, 1, "VIEW")) {
      st.kind = StatementKind::Ddl;
      st.sql = RenderTokens(t);
      return {st};
    }
    Unsupported("CREATE " + (t.size() > 1 ? TokenShown(t[1]) : std::string()));
  }
  if (head.IsWord("ALTER")) {
    if (!WordAt(t, 1, "TABLE")) Unsupported("ALTER " + (t.size() > 1 ? TokenShown(t[1]) : std::string()));
    return AlterTable(t, st);
  }
  if (head.IsWord("DROP") && t.size() >= 3) return Drop(t, st);
  // Statements that begin with WITH or '(' get the kind Select without going through Select(), so
  // sqlWithRowKey stays as it was.
  st.kind = head.IsWord("WITH") || head.Is(TokenKind::LParen) ? StatementKind::Select : StatementKind::Other;
  st.sql = RenderTokens(t);
  return {st};
}

}  // namespace

// Results come in source order, and one source statement may give several. An error in any
// statement ends the call, so nothing is returned for the statements before it either.
std::vector<TranslatedStatement> TranslateBatch(std::string_view sql, DialectHost& host) {
  const Tokens tokens = Tokenize(sql);
  std::vector<TranslatedStatement> out;
  std::size_t start = 0;
  int depth = 0;
  auto flush = [&](std::size_t end) {
    // Two semicolons in a row give an empty range, for which nothing is added.
    if (end > start) {
      const Token& a = tokens[start];
      const Token& b = tokens[end - 1];
      // Offsets count from the start of sql, so the original text runs from the first token to the
      // end of the last one. Whatever is written between them is kept, and the semicolon is not.
      const std::size_t stop = b.offset + b.text.size();
      std::string original(sql.substr(a.offset, stop - a.offset));
      for (TranslatedStatement& st : TranslateStatement(Slice(tokens, start, end), std::move(original), host))
        out.push_back(std::move(st));
    }
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Is(TokenKind::LParen)) ++depth;
    if (tokens[i].Is(TokenKind::RParen)) --depth;
    if (depth == 0 && tokens[i].Is(TokenKind::Semicolon)) {
      flush(i);
      start = i + 1;
    }
  }
  // The last statement needs no semicolon behind it.
  flush(tokens.size());
  return out;
}

}  // namespace tw::dbserver
