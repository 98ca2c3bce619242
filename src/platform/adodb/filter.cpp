/*
 * Compiles a recordset filter text once into a tree and then tests rows against it. The parser
 * descends from OR through AND to single comparisons, resolves each field to its column index and
 * converts each literal to the kind its field is compared in, so a bad filter raises while it is
 * built and not row by row. Nodes and comparisons lie in two vectors and refer to each other by
 * index, with children added before their parent. Matches walks the tree from the root and expects
 * rows laid out like the columns the filter was built with.
 */
#include "platform/adodb/filter.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/text.h"
#include "platform/adodb/rowstore.h"

namespace tw::ado {

namespace {

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like, IsNull, IsNotNull };

// How a field's values are compared; chosen from the field's type when the filter is parsed.
enum class Kind { Text, Number, Currency, Date, Bool, Any };

// One comparison of a field with a literal; kind tells which of the value members count. For
// Number, the double is filled even when the literal is an integer, because a row value that is
// not an integer is compared with it.
struct Compare {
  int column = -1;
  Op op = Op::Eq;
  Kind kind = Kind::Any;
  std::string text;    // Text: the literal; LIKE: the case-folded pattern
  bool isInt = false;  // Number: the literal is an integer (compared exactly)
  std::int64_t integer = 0;
  double number = 0.0;      // Number, Date (days)
  std::int64_t scaled = 0;  // Currency
  bool flag = false;        // Bool
  Variant any;              // Any
};

// AND / OR nodes are n-ary, so a long chain ("[n]=1 OR [n]=2 OR ...") is evaluated by a loop, not
// by recursion as deep as the chain; only parentheses nest.
// An OR of "field = number" terms on one field (the ID lists importers build) becomes one InList
// node: a sorted list searched by halving.
struct Node {
  enum Type { And, Or, Leaf, InList } type = Leaf;
  // Indices into the node vector; pointers would dangle, since the vector grows while parsing goes
  // on.
  std::vector<int> kids;
  int leaf = -1;                     // Leaf: index into the comparisons; InList: the field's column
  std::vector<std::int64_t> values;  // InList, sorted
};

bool IsAsciiText(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of a UTF-8 sequence told from its first byte. A stray continuation byte or an invalid
// lead counts as 1, so a scan moves forward on broken text too.
std::size_t Utf8Len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Wildcard match of folded text against a folded pattern: '*' and '%' match any run of characters,
// '_' one character (a whole UTF-8 sequence). lowerText lowers ASCII text on the fly, so ASCII
// rows need no folded copy.
bool LikeMatch(std::string_view text, std::string_view pat, bool lowerText) {
  std::size_t t = 0, p = 0;
  // Only the last wildcard is remembered: on a mismatch it takes one more character and the match
  // resumes behind it. Text abcbd against *bd first tries b at index 1, fails on c, and then
  // succeeds from index 3. Earlier wildcards need no retry, since they took the shortest run and
  // left the most text.
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pat.size() && (pat[p] == '*' || pat[p] == '%')) {
      starP = p++;
      starT = t;
      continue;
    }
    if (p < pat.size() && pat[p] == '_') {
      t += Utf8Len(static_cast<unsigned char>(text[t]));
      ++p;
      continue;
    }
    if (p < pat.size() && (lowerText ? AsciiLower(text[t]) : text[t]) == pat[p]) {
      ++t;
      ++p;
      continue;
    }
    if (starP == std::string_view::npos) return false;
    // Reached on a mismatch and also when the pattern is used up with text left. The run grows by
    // a whole UTF-8 sequence, so the retry does not start inside a character.
    p = starP + 1;
    starT += Utf8Len(static_cast<unsigned char>(text[starT]));
    t = starT;
  }
  while (p < pat.size() && (pat[p] == '*' || pat[p] == '%')) ++p;
  return p == pat.size();
}

// Applies the operator to two values of one type. LIKE and the Null tests are decided before this
// is called; here they give false.
template <class T>
bool Order(Op op, const T& a, const T& b) {
  switch (op) {
    case Op::Eq:
      return a == b;
    case Op::Ne:
      return a != b;
    case Op::Lt:
      return a < b;
    case Op::Gt:
      return a > b;
    case Op::Le:
      return a <= b;
    case Op::Ge:
      return a >= b;
    default:
      return false;
  }
}

// Turns a three-way result into the operator's answer by comparing it with 0: for Lt, -1 gives
// true and 0 gives false.
bool OrderSign(Op op, int c) {
  return Order(op, c, 0);
}

// The numeric value of a row's value (of type t): exact for integers; false when it is not a number.
bool NumberOf(const Variant& v, VarType t, bool& isInt, std::int64_t& i, double& d) {
  switch (t) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      isInt = true;
      i = v.ToLongLong();
      return true;
    case VarType::Boolean:
      isInt = true;
      // True counts as -1, the same number Bind gives the literal TRUE for a number field, so the
      // two sides agree.
      i = v.ToBool() ? -1 : 0;
      return true;
    case VarType::Double:
      isInt = false;
      d = v.ToDouble();
      return true;
    case VarType::Currency:
      isInt = false;
      d = v.ToCurrency().ToDouble();
      return true;
    case VarType::Date:
      isInt = false;
      d = v.ToDate().days;
      return true;
    // Numeric text is handed back as a double even when it is whole; text that does not parse
    // makes the row fail the comparison.
    case VarType::String: {
      const auto p = ParseNumber(v.Str());
      if (!p) return false;
      isInt = false;
      d = *p;
      return true;
    }
    default:
      return false;
  }
}

class Parser {
 public:
  Parser(std::string_view text, const std::vector<ColumnInfo>& columns) : s_(text), columns_(columns) {}

  // Parses the whole text into the two vectors. Text left after a complete expression is an error:
  // in [a]=1 [b]=2 the parser stops at [b]=2, which would otherwise be dropped silently and let
  // too many rows through.
  void Run(std::vector<Node>& nodes, std::vector<Compare>& leaves, int& root) {
    nodes_ = &nodes;
    leaves_ = &leaves;
    root = Expr(0);
    Skip();
    if (i_ < s_.size()) Fail("unexpected text at '" + std::string(s_.substr(i_, 20)) + "'");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    RaiseAdo(adErrInvalidArgument, "ADODB.Recordset", "filter \"" + std::string(s_) + "\": " + what);
  }

  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }

  // Bytes from 0x80 up count as word characters, so an unbracketed name with non-ASCII letters
  // stays whole. A # may stand inside a name but not begin one, as PeekWord leaves that to date
  // literals.
  static bool IsWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '$' || c == '@' || c == '#';
  }

  // The next bare word (not consumed), "" when the next token is not a word.
  std::string_view PeekWord() {
    Skip();
    std::size_t j = i_;
    if (j < s_.size() && s_[j] == '#') return {};  // a date literal
    while (j < s_.size() && IsWordChar(s_[j])) ++j;
    return s_.substr(i_, j - i_);
  }

  // Consumes the next word only if all of it equals the keyword, so ORDER is not read as OR. On a
  // mismatch the word stays in place for the next attempt.
  bool Keyword(std::string_view kw) {
    const std::string_view w = PeekWord();
    if (w.size() != kw.size() || !EqualsNoCase(w, kw)) return false;
    i_ += w.size();
    return true;
  }

  int Add(Node n) {
    nodes_->push_back(std::move(n));
    return static_cast<int>(nodes_->size() - 1);
  }

  // OR binds weaker than AND because its operands are whole terms: a=1 OR b=2 AND c=3 becomes an
  // Or of a=1 and an And of the other two. A single operand is returned as it is, without a
  // wrapping node.
  int Expr(int depth) {
    Node n{Node::Or, {Term(depth)}, -1, {}};
    while (Keyword("OR")) n.kids.push_back(Term(depth));
    if (n.kids.size() == 1) return n.kids.front();
    AsInList(n);
    return Add(std::move(n));
  }

  // Turns an OR of integer equalities on one field into an InList node (false: left as it is).
  bool AsInList(Node& n) const {
    // Short lists stay an ordinary Or. From four terms on, n=7 OR n=3 OR n=5 OR n=3 becomes the
    // sorted values 3, 3, 5, 7; duplicates do no harm to the search. A term in its own parentheses
    // still counts, since Factor returns the bare leaf.
    if (n.kids.size() < 4) return false;
    int column = -1;
    std::vector<std::int64_t> values;
    for (int k : n.kids) {
      const Node& kid = (*nodes_)[static_cast<std::size_t>(k)];
      if (kid.type != Node::Leaf) return false;
      const Compare& c = (*leaves_)[static_cast<std::size_t>(kid.leaf)];
      if (c.op != Op::Eq || c.kind != Kind::Number || !c.isInt || (column >= 0 && c.column != column))
        return false;
      column = c.column;
      values.push_back(c.integer);
    }
    std::sort(values.begin(), values.end());
    // The node is changed only after every term has qualified, so each early return leaves the Or
    // intact. The old leaves stay in the vectors, but the tree no longer reaches them.
    n = Node{Node::InList, {}, column, std::move(values)};
    return true;
  }

  int Term(int depth) {
    Node n{Node::And, {Factor(depth)}, -1, {}};
    while (Keyword("AND")) n.kids.push_back(Factor(depth));
    return n.kids.size() == 1 ? n.kids.front() : Add(std::move(n));
  }

  int Factor(int depth) {
    Skip();
    if (i_ < s_.size() && s_[i_] == '(') {
      ++i_;
      // Depth counts open parentheses. The limit bounds the recursion of the parser and, as the
      // tree has the same nesting, that of Eval: 64 levels pass and the 65th raises.
      if (depth >= kMaxNesting) Fail("parentheses nested too deeply");
      const int inner = Expr(depth + 1);
      Skip();
      if (i_ >= s_.size() || s_[i_] != ')') Fail("missing ')'");
      ++i_;
      return inner;
    }
    return Comparison();
  }

  std::string FieldName() {
    Skip();
    if (i_ >= s_.size()) Fail("a field name is missing");
    if (s_[i_] == '[') {
      std::string name;
      // The loop ends by returning at a single closing bracket or by raising at the end of the
      // text. A doubled bracket stands for one, so [a]]b] names the field a]b.
      for (++i_;; ++i_) {
        if (i_ >= s_.size()) Fail("missing ']'");
        if (s_[i_] == ']') {
          if (i_ + 1 < s_.size() && s_[i_ + 1] == ']') {
            name.push_back(']');
            ++i_;
            continue;
          }
          ++i_;
          return name;
        }
        name.push_back(s_[i_]);
      }
    }
    const std::string_view w = PeekWord();
    if (w.empty()) Fail("a field name is missing at '" + std::string(s_.substr(i_, 20)) + "'");
    i_ += w.size();
    return std::string(w);
  }

  int ResolveColumn(const std::string& name) {
    // The first visible column wins when names repeat. Hidden columns, such as the row key, cannot
    // be named in a filter.
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (!columns_[c].hidden && EqualsNoCase(columns_[c].name, name)) return static_cast<int>(c);
    }
    Fail("no field named '" + name + "'");
  }

  Op Operator() {
    Skip();
    // Two-character operators are tried before their one-character beginnings; otherwise <=5 would
    // be read as < with the value =5.
    auto at = [&](std::string_view op) { return s_.substr(i_, op.size()) == op; };
    if (at("<>")) {
      i_ += 2;
      return Op::Ne;
    }
    if (at("<=")) {
      i_ += 2;
      return Op::Le;
    }
    if (at(">=")) {
      i_ += 2;
      return Op::Ge;
    }
    if (at("=")) {
      i_ += 1;
      return Op::Eq;
    }
    if (at("<")) {
      i_ += 1;
      return Op::Lt;
    }
    if (at(">")) {
      i_ += 1;
      return Op::Gt;
    }
    if (Keyword("LIKE")) return Op::Like;
    if (Keyword("IS")) {
      const bool negated = Keyword("NOT");
      if (!Keyword("NULL")) Fail("IS must be followed by NULL or NOT NULL");
      return negated ? Op::IsNotNull : Op::IsNull;
    }
    Fail("an operator (=, <>, <, >, <=, >=, LIKE, IS) is missing at '" + std::string(s_.substr(i_, 20)) +
         "'");
  }

  struct Literal {
    enum Type { Text, Number, Date, Bool, Null } type = Text;
    std::string text;  // Text: the value; Number: as written
    double number = 0;
    bool isInt = false;
    std::int64_t integer = 0;
    bool flag = false;
  };

  Literal Value() {
    Skip();
    Literal lit;
    if (i_ >= s_.size()) Fail("a value is missing");
    const char c = s_[i_];
    // A doubled quote inside the text stands for one quote: 'it''s' gives it's. An empty pair of
    // quotes gives an empty text, not Null.
    if (c == '\'') {
      for (++i_;; ++i_) {
        if (i_ >= s_.size()) Fail("a text value is not closed with '");
        if (s_[i_] == '\'') {
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
            lit.text.push_back('\'');
            ++i_;
            continue;
          }
          ++i_;
          return lit;
        }
        lit.text.push_back(s_[i_]);
      }
    }
    if (c == '#') {
      const std::size_t end = s_.find('#', i_ + 1);
      if (end == std::string_view::npos) Fail("a date value is not closed with #");
      const std::string_view body = s_.substr(i_ + 1, end - i_ - 1);
      const auto d = ParseDate(body);
      if (!d) Fail("'" + std::string(body) + "' is not a date");
      lit.type = Literal::Date;
      lit.number = d->days;
      i_ = end + 1;
      return lit;
    }
    if (Keyword("NULL")) {
      lit.type = Literal::Null;
      return lit;
    }
    if (Keyword("TRUE")) {
      lit.type = Literal::Bool;
      lit.flag = true;
      return lit;
    }
    if (Keyword("FALSE")) {
      lit.type = Literal::Bool;
      return lit;
    }
    // A number: optional sign and $, digits, fraction, exponent.
    std::size_t j = i_;
    if (j < s_.size() && (s_[j] == '-' || s_[j] == '+')) ++j;
    if (j < s_.size() && s_[j] == '$') ++j;
    // Marks where digits must begin, so a lone sign or $ is not a number, nor is an unquoted word.
    // The sign comes before the $: -$12.50 is read as -12.50, while $-12.50 is refused.
    const std::size_t digitsFrom = j;
    while (j < s_.size() && ((s_[j] >= '0' && s_[j] <= '9') || s_[j] == '.')) ++j;
    if (j == digitsFrom) Fail("a value is missing at '" + std::string(s_.substr(i_, 20)) + "'");
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      ++j;
      if (j < s_.size() && (s_[j] == '-' || s_[j] == '+')) ++j;
      while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
    }
    std::string num(s_.substr(i_, j - i_));
    if (const auto dollar = num.find('$'); dollar != std::string::npos) num.erase(dollar, 1);
    const auto d = ParseNumber(num);
    if (!d) Fail("'" + num + "' is not a number");
    lit.type = Literal::Number;
    lit.text = num;
    lit.number = *d;
    // Only a literal written without a point or exponent becomes an integer here. The bound lies
    // just below 2^63, about 9.223e18, so the cast cannot overflow.
    if (num.find_first_of(".eE") == std::string::npos && std::fabs(*d) < 9.2e18) {
      lit.isInt = true;
      lit.integer = static_cast<std::int64_t>(*d);
    }
    i_ = j;
    return lit;
  }

  static Kind KindOf(DataTypeEnum t) {
    if (IsTextType(t) || t == adGUID) return Kind::Text;
    if (t == adCurrency) return Kind::Currency;
    if (IsIntegerType(t) || IsExactNumericType(t) || t == adSingle || t == adDouble) return Kind::Number;
    if (IsDateType(t)) return Kind::Date;
    if (t == adBoolean) return Kind::Bool;
    return Kind::Any;
  }

  int Comparison() {
    const std::string name = FieldName();
    Compare cmp;
    cmp.column = ResolveColumn(name);
    cmp.op = Operator();
    const ColumnInfo& col = columns_[static_cast<std::size_t>(cmp.column)];
    cmp.kind = KindOf(col.type);
    if (cmp.op != Op::IsNull && cmp.op != Op::IsNotNull) {
      const Literal lit = Value();
      // Unlike in SQL, = NULL and <> NULL are real tests: they turn into IS NULL and IS NOT NULL.
      // They skip Bind, which is why a binary field accepts them.
      if (lit.type == Literal::Null) {
        if (cmp.op == Op::Eq)
          cmp.op = Op::IsNull;
        else if (cmp.op == Op::Ne)
          cmp.op = Op::IsNotNull;
        else
          Fail("Null can only be compared with = or <>");
      } else {
        Bind(cmp, col, lit, name);
      }
    }
    leaves_->push_back(std::move(cmp));
    return Add({Node::Leaf, {}, static_cast<int>(leaves_->size() - 1), {}});
  }

  // Converts the literal to the field's comparison kind.
  void Bind(Compare& cmp, const ColumnInfo& col, const Literal& lit, const std::string& name) {
    const auto wrong = [&] { Fail("the value does not suit field '" + name + "'"); };
    // Expects the operator, column and kind to be set already. Each literal is converted once
    // here, so evaluating a row does not parse the filter's value again.
    if (IsBinaryType(col.type)) Fail("binary field '" + name + "' can only be tested for Null");
    if (cmp.op == Op::Like && cmp.kind != Kind::Text && cmp.kind != Kind::Any) {
      Fail("LIKE needs a text field ('" + name + "' is not one)");
    }
    // LIKE on a field of no particular kind is matched against the value's text, so EvalLeaf has
    // to take the Text branch.
    if (cmp.op == Op::Like) cmp.kind = Kind::Text;
    switch (cmp.kind) {
      case Kind::Text: {
        switch (lit.type) {
          case Literal::Text:
            cmp.text = lit.text;
            break;
          case Literal::Number:
            cmp.text = lit.text;
            break;
          case Literal::Date:
            cmp.text = Variant(tw::Date{lit.number}).ToStr();
            break;
          case Literal::Bool:
            cmp.text = lit.flag ? "True" : "False";
            break;
          default:
            wrong();
        }
        // An equality or order test needs the literal in the one form NormalizeGuid produces. A
        // LIKE pattern is left alone, since it need not be a whole GUID.
        if (col.type == adGUID && cmp.op != Op::Like) {
          std::string g;
          if (!NormalizeGuid(cmp.text, g)) Fail("'" + cmp.text + "' is not a GUID");
          cmp.text = g;
        }
        // LikeMatch compares byte by byte, so the pattern is folded once here and the row's text
        // is folded or lowered to meet it.
        if (cmp.op == Op::Like) cmp.text = FoldCase(cmp.text);
        return;
      }
      case Kind::Number:
        if (lit.type == Literal::Number) {
          cmp.isInt = lit.isInt;
          cmp.integer = lit.integer;
          cmp.number = lit.number;
        } else if (lit.type == Literal::Text) {
          const auto d = ParseNumber(lit.text);
          if (!d) Fail("'" + lit.text + "' is not a number (field '" + name + "')");
          cmp.number = *d;
          // Quoted numbers are judged by value, not by spelling: '5.0' becomes the integer 5,
          // while '2.5' stays a double. The bound is checked before the cast below, which would
          // otherwise be undefined for huge values.
          cmp.isInt = std::floor(*d) == *d && std::fabs(*d) < 9.2e18;
          cmp.integer = cmp.isInt ? static_cast<std::int64_t>(*d) : 0;
        } else if (lit.type == Literal::Bool) {
          cmp.isInt = true;
          cmp.integer = lit.flag ? -1 : 0;
          cmp.number = static_cast<double>(cmp.integer);
        } else {
          wrong();
        }
        return;
      case Kind::Currency: {
        Variant v;
        // The amount is converted from the digits as written, not from the double, so no binary
        // rounding comes in before the scaled integer is made.
        if (lit.type == Literal::Number || lit.type == Literal::Text)
          v = Variant(lit.text);
        else
          wrong();
        try {
          cmp.scaled = v.ToCurrency().scaled;
        } catch (const TwError&) {
          Fail("'" + lit.text + "' is not an amount (field '" + name + "')");
        }
        return;
      }
      case Kind::Date:
        // A bare number is taken as the day count itself, the same unit that EvalLeaf reads from
        // the row's date.
        if (lit.type == Literal::Date || lit.type == Literal::Number) {
          cmp.number = lit.number;
        } else if (lit.type == Literal::Text) {
          const auto d = ParseDate(lit.text);
          if (!d) Fail("'" + lit.text + "' is not a date (field '" + name + "')");
          cmp.number = d->days;
        } else {
          wrong();
        }
        return;
      case Kind::Bool:
        if (cmp.op != Op::Eq && cmp.op != Op::Ne) Fail("a Boolean field can only be compared with = or <>");
        if (lit.type == Literal::Bool) {
          cmp.flag = lit.flag;
        } else {
          try {
            cmp.flag = (lit.type == Literal::Number ? Variant(lit.number) : Variant(lit.text)).ToBool();
          } catch (const TwError&) {
            wrong();
          }
        }
        return;
      case Kind::Any:
        switch (lit.type) {
          case Literal::Text:
            cmp.any = Variant(lit.text);
            break;
          case Literal::Number:
            cmp.any = lit.isInt ? Variant(lit.integer) : Variant(lit.number);
            break;
          case Literal::Date:
            cmp.any = Variant(tw::Date{lit.number});
            break;
          case Literal::Bool:
            cmp.any = Variant(lit.flag);
            break;
          default:
            wrong();
        }
        return;
    }
  }

  // The filter text and the columns are only borrowed. The parser lives no longer than the
  // RowFilter constructor, and what it stores in the nodes and comparisons are copies, so neither
  // has to outlive the filter.
  std::string_view s_;
  const std::vector<ColumnInfo>& columns_;
  static constexpr int kMaxNesting = 64;
  std::size_t i_ = 0;
  std::vector<Node>* nodes_ = nullptr;
  std::vector<Compare>* leaves_ = nullptr;
};

// Text is compared as the database server compares it: trailing spaces are not significant (the
// shorter text is padded with spaces), so a filter and a statement find the same rows.
std::string_view WithoutTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The type of the value is asked once (it is not a cheap call) and passed on.
bool EvalLeaf(const Compare& c, const Variant& v) {
  const VarType t = v.Type();
  // A Null or Empty value satisfies IS NULL and nothing else: [n]<>5 also leaves out the rows
  // where n is Null.
  if (t == VarType::Null || t == VarType::Empty) return c.op == Op::IsNull;
  if (c.op == Op::IsNull) return false;
  if (c.op == Op::IsNotNull) return true;
  try {
    switch (c.kind) {
      case Kind::Text: {
        if (t == VarType::String) {
          const std::string& text = v.Str();
          // Only the ordering operators ignore trailing spaces. A stored 'ab ' equals 'ab', but
          // LIKE 'ab' does not match it, because the pattern ends before the space.
          if (c.op != Op::Like) {
            return OrderSign(c.op,
                             CompareTextNoCase(WithoutTrailingSpaces(text), WithoutTrailingSpaces(c.text)));
          }
          if (IsAsciiText(text)) return LikeMatch(text, c.text, true);
          return LikeMatch(FoldCase(text), c.text, false);
        }
        const std::string text = ToText(v);
        if (c.op == Op::Like) return LikeMatch(FoldCase(text), c.text, false);
        return OrderSign(c.op, CompareTextNoCase(WithoutTrailingSpaces(text), WithoutTrailingSpaces(c.text)));
      }
      case Kind::Number: {
        bool isInt = false;
        std::int64_t i = 0;
        double d = 0;
        if (!NumberOf(v, t, isInt, i, d)) return false;
        // Two integers are compared as 64-bit values; any other pair goes through doubles, so a
        // row's 3 against 2.5 is compared as 3.0.
        if (isInt && c.isInt) return Order(c.op, i, c.integer);
        return Order(c.op, isInt ? static_cast<double>(i) : d, c.number);
      }
      case Kind::Currency:
        return Order(c.op, v.ToCurrency().scaled, c.scaled);
      case Kind::Date:
        return Order(c.op, v.ToDate().days, c.number);
      case Kind::Bool:
        return Order(c.op, v.ToBool(), c.flag);
      case Kind::Any: {
        const auto r = tw::Compare(v, c.any, CompareMethod::Text);
        // No result means the two values cannot be compared; the row is then left out, even for
        // <>.
        if (!r) return false;
        return OrderSign(c.op, *r < 0 ? -1 : (*r > 0 ? 1 : 0));
      }
    }
  } catch (const TwError&) {
    // A stored value that does not convert to the field's kind matches nothing.
  }
  return false;
}

}  // namespace

struct RowFilter::Impl {
  std::vector<Node> nodes;
  std::vector<Compare> leaves;
  int root = -1;

  // And stops at the first child that fails, Or at the first that matches. A long chain is one
  // loop here; the recursion goes only as deep as the nesting the parser allowed.
  bool Eval(int n, const std::vector<Variant>& row) const {
    const Node& node = nodes[static_cast<std::size_t>(n)];
    switch (node.type) {
      case Node::And:
        for (int k : node.kids) {
          if (!Eval(k, row)) return false;
        }
        return true;
      case Node::Or:
        for (int k : node.kids) {
          if (Eval(k, row)) return true;
        }
        return false;
      case Node::Leaf: {
        const Compare& c = leaves[static_cast<std::size_t>(node.leaf)];
        return EvalLeaf(c, row[static_cast<std::size_t>(c.column)]);
      }
      case Node::InList: {
        bool isInt = false;
        std::int64_t i = 0;
        double d = 0;
        // For a list node, leaf is the column index itself and not an index into the comparisons.
        const Variant& v = row[static_cast<std::size_t>(node.leaf)];
        // Null and text that is not a number end here as no match, just as they would in the
        // separate equality tests the list replaced.
        if (!NumberOf(v, v.Type(), isInt, i, d)) return false;
        if (isInt) return std::binary_search(node.values.begin(), node.values.end(), i);
        // A row value that is not an integer is compared with each list entry as a double, so 5.0
        // finds 5 and 5.5 finds nothing.
        for (std::int64_t x : node.values) {
          if (static_cast<double>(x) == d) return true;
        }
        return false;
      }
    }
    return false;
  }
};

// Raises adErrInvalidArgument, quoting the filter text, when the criteria do not parse; an empty
// text is refused too, as a field name is then missing. Once construction succeeds, the root is a
// valid node index.
RowFilter::RowFilter(std::string_view criteria, const std::vector<ColumnInfo>& columns)
    : impl_(std::make_unique<Impl>()) {
  Parser(criteria, columns).Run(impl_->nodes, impl_->leaves, impl_->root);
}

// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from filter holds no Impl, so Matches must not be called on it.
RowFilter::~RowFilter() = default;
RowFilter::RowFilter(RowFilter&&) noexcept = default;
RowFilter& RowFilter::operator=(RowFilter&&) noexcept = default;

// The row needs a value for each column the filter names, at the same index as in the
// constructor's columns, hidden ones included; the indices are not checked here.
bool RowFilter::Matches(const std::vector<Variant>& row) const {
  return impl_->Eval(impl_->root, row);
}

}  // namespace tw::ado
