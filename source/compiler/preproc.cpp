// The preprocessor; see preproc.h.
//
// A rule is a pattern and a result. Pattern markers: <x> an expression, <x,...> a list of them,
// <x:A,B> one of the words, <*x*> the rest of the statement, <(x)> a name, file name, string or
// parenthesised expression; [ ... ] an optional clause (clauses side by side match in any order,
// each as often as it appears). Result markers: <x> as written, #<x> as one string, <"x"> each
// element as a string, <(x)> a string unless it is a parenthesised expression, a macro or a
// string already, <{x}> each element as a block, <.x.> .T. when matched; [ ... ] in a result is
// written once for each time the markers inside it matched. #command rules match whole
// statements and accept their words cut to four letters; #translate rules match anywhere.
#include "preproc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <utility>

#include "compiler.h"

namespace {

// Include nesting limit: the main file is loaded at depth 0 and std.ch at depth 1, and include()
// refuses a file once the depth it would load at reaches 32.
constexpr int kMaxIncludeDepth = 32;
// The count is reset for each statement in statementText, and every call of budget() adds one to
// it.
constexpr int kMaxExpansions = 1000;          // rule and define expansions of one statement
constexpr int kMaxCommandDepth = 256;         // commands whose results are commands, nested
// The limit is checked against the byte length of a command's result, and against token counts
// after #define and #translate substitution.
constexpr size_t kMaxStatementText = 1 << 20;  // bytes an expansion may grow a statement to

// One token of a logical line, or of a rule when the line is read in rule mode. Its text is its
// spelling as written, except that .AND., .OR. and .NOT. are upper-cased.
struct Tok {
  std::string text;
  char kind = 'o';  // 'w' word, 'n' number or logical, 's' string, 'm' macro, 'o' operator, 'M' marker
  bool space = false;  // blank before it
  // 1-based column within the string that was tokenized. addRule and directive add a base to this
  // so that it points into the source line.
  int col = 1;
  char mtype = 0;  // markers: r l c w e (pattern), r d n e b L (result)
  bool escaped = false;  // written after "\\" in a rule: never a clause bracket
  // Filled only for a <x:A,B> marker: one token list for each alternative, so a multi-word
  // alternative such as NO WAIT holds two tokens.
  std::vector<std::vector<Tok>> words;  // restricted marker alternatives
};
using Toks = std::vector<Tok>;

// Names are ASCII: upper case without the locale's table.
inline char upc(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string s) {
  for (char& c : s) c = upc(c);
  return s;
}

// upper(a) == upper(b) without making either.
bool equalsCI(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upc(a[i]) != upc(b[i])) return false;
  return true;
}
// The cast to unsigned char keeps bytes above 127 from reaching isalpha as negative values, which
// the C library does not allow.
bool idStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool idChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// The first character settles most questions without the length and compare of a full test.
bool isOp(const Tok& t, const char* s) { return t.kind == 'o' && t.text[0] == s[0] && t.text == s; }
// After such a token, "[" opens a subscript rather than a bracket string. tokenize and
// stripComments both use this distinction.
bool isOperand(const Tok& t) {
  return t.kind == 'w' || t.kind == 'n' || t.kind == 's' || t.kind == 'm' || isOp(t, ")") || isOp(t, "]") ||
         isOp(t, "}");
}

// Writes one blank wherever a token had blanks before it, and never before the first token. For
// example, tokens a, +(blank) and b(blank) give "a + b". A `to` past the end is clamped.
std::string join(const Toks& t, size_t from = 0, size_t to = std::string::npos) {
  if (to > t.size()) to = t.size();
  std::string s;
  for (size_t i = from; i < to; ++i) {
    if (i > from && t[i].space) s += ' ';
    s += t[i].text;
  }
  return s;
}

// ---- tokens ----

struct TokError {
  // 1-based column of the fault. For an unterminated string, this is the column of the opening
  // quote.
  int col = 0;
  std::string message;
};

// Marker syntax at s[i] == '<' (rule mode); on success fills the token and advances i.
bool readMarker(const std::string& s, size_t& i, Tok& t, bool dumb) {
  size_t p = i + 1;
  auto ws = [&] {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  };
  auto ident = [&](std::string& out) {
    if (p >= s.size() || !idStart(s[p])) return false;
    size_t b = p;
    while (p < s.size() && idChar(s[p])) ++p;
    out = s.substr(b, p - b);
    return true;
  };
  ws();
  if (p >= s.size()) return false;
  std::string name;
  char open = s[p];
  // These are parallel tables. <*x*> becomes w, <(x)> becomes e, <"x"> becomes n, <{x}> becomes b
  // and <.x.> becomes L. The e type serves both a pattern's extended marker and a result's smart
  // string.
  static const char* const pairs[] = {"**", "()", "\"\"", "{}", ".."};
  static const char types[] = {'w', 'e', 'n', 'b', 'L'};
  for (int k = 0; k < 5; ++k) {
    if (open != pairs[k][0]) continue;
    ++p;
    ws();
    if (!ident(name)) return false;
    ws();
    if (p >= s.size() || s[p] != pairs[k][1]) return false;
    ++p;
    ws();
    if (p >= s.size() || s[p] != '>') return false;
    t.kind = 'M';
    t.mtype = dumb ? 'd' : types[k];
    t.text = name;
    i = p + 1;
    return true;
  }
  if (!ident(name)) return false;
  ws();
  if (p < s.size() && s[p] == '>') {
    t.kind = 'M';
    t.mtype = dumb ? 'd' : 'r';
    t.text = name;
    i = p + 1;
    return true;
  }
  if (dumb) return false;
  if (p < s.size() && s[p] == ',') {
    ++p;
    ws();
    if (s.compare(p, 3, "...") != 0) return false;
    p += 3;
    ws();
    if (p >= s.size() || s[p] != '>') return false;
    t.kind = 'M';
    t.mtype = 'l';
    t.text = name;
    i = p + 1;
    return true;
  }
  if (p < s.size() && s[p] == ':') {
    // The word list runs to the first '>'. For example, "<x:ON,OFF>" gives the alternatives {ON}
    // and {OFF}, and "<x:ALL, NO WAIT>" gives {ALL} and {NO, WAIT}.
    size_t close = s.find('>', p);
    if (close == std::string::npos) return false;
    t.kind = 'M';
    t.mtype = 'c';
    t.text = name;
    t.words.clear();
    std::string list = s.substr(p + 1, close - p - 1);
    size_t b = 0;
    for (;;) {
      size_t comma = list.find(',', b);
      std::string w = list.substr(b, comma == std::string::npos ? std::string::npos : comma - b);
      Toks wt;
      size_t q = 0;
      // Words of an alternative: split on blanks; "&" stands for a macro.
      while (q < w.size()) {
        while (q < w.size() && (w[q] == ' ' || w[q] == '\t')) ++q;
        size_t e = q;
        while (e < w.size() && w[e] != ' ' && w[e] != '\t') ++e;
        if (e > q) {
          Tok x;
          x.text = w.substr(q, e - q);
          // A piece that does not start like a name, such as "&", becomes an operator token.
          // matchMarker reads a lone "&" alternative as "any macro".
          x.kind = idStart(x.text[0]) ? 'w' : 'o';
          wt.push_back(x);
        }
        q = e;
      }
      if (!wt.empty()) t.words.push_back(wt);
      if (comma == std::string::npos) break;
      b = comma + 1;
    }
    i = close + 1;
    // A list made only of commas and blanks yields no alternatives, so the text is not a marker.
    return !t.words.empty();
  }
  return false;
}

// Splits one logical line into tokens. In rule mode "[" and "]" are clause brackets, "\" takes
// the next character as it is, and markers are read.
bool tokenize(const std::string& s, Toks& out, bool ruleMode, TokError* err) {
  // Apart from "...", all entries are two characters long, so the first match is also the longest.
  // Any character not listed becomes a one-character operator.
  static const char* const ops[] = {"...", ":=", "==", "!=", "<>", "<=", ">=", "++", "--", "->", "+=", "-=",
                                    "*=",  "/=", "%=", "^=", "**", "::", "=>", "^^", "<<", ">>"};
  size_t i = 0;
  out.reserve(out.size() + s.size() / 3 + 1);  // about one token in three characters: no regrowth
  bool space = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      space = true;
      ++i;
      continue;
    }
    Tok t;
    // Leading blanks also set this on the first token, but join() ignores the first token's blank.
    t.space = space;
    t.col = static_cast<int>(i) + 1;
    space = false;
    if (idStart(c)) {
      size_t b = i;
      while (i < s.size() && idChar(s[i])) ++i;
      t.kind = 'w';
      // A name with a macro glued to it (n&cName.) is one macro name.
      while (!ruleMode && i + 1 < s.size() && s[i] == '&' && idStart(s[i + 1])) {
        ++i;
        while (i < s.size() && idChar(s[i])) ++i;
        if (i < s.size() && s[i] == '.') ++i;
        while (i < s.size() && idChar(s[i])) ++i;
        t.kind = 'm';
      }
      t.text.assign(s, b, i - b);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t b = i;
      if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
      } else {
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i + 1 < s.size() && s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
          ++i;
          while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
      }
      t.kind = 'n';
      t.text.assign(s, b, i - b);
    } else if (c == '"' || c == '\'' ||
               (c == '[' && !ruleMode && (out.empty() || !isOperand(out.back())) && s.find(']', i + 1) != std::string::npos)) {
      char close = c == '[' ? ']' : c;
      size_t e = s.find(close, i + 1);
      if (e == std::string::npos) {
        if (err) *err = {t.col, "unterminated string"};
        return false;
      }
      t.kind = 's';
      // The text keeps its delimiters, and there are no escapes: the string ends at the next
      // delimiter of the same kind.
      t.text.assign(s, i, e + 1 - i);
      i = e + 1;
    } else if (c == '.') {
      // .T. .F. .Y. .N. and .AND. .OR. .NOT.
      size_t e = i + 1;
      while (e < s.size() && std::isalpha(static_cast<unsigned char>(s[e]))) ++e;
      std::string w = upper(s.substr(i + 1, e - i - 1));
      // The logical literals keep their case as written, while the word operators are normalised.
      // For example, ".and." becomes ".AND.".
      if (e < s.size() && s[e] == '.' && (w == "T" || w == "F" || w == "Y" || w == "N")) {
        t.kind = 'n';
        t.text.assign(s, i, e + 1 - i);
        i = e + 1;
      } else if (e < s.size() && s[e] == '.' && (w == "AND" || w == "OR" || w == "NOT")) {
        t.kind = 'o';
        t.text = "." + w + ".";
        i = e + 1;
      } else if (s.compare(i, 3, "...") == 0) {
        t.text = "...";
        i += 3;
      } else {
        t.text = ".";
        ++i;
      }
    } else if (c == '&' && i + 1 < s.size() && idStart(s[i + 1])) {
      // The token text includes the "&". For example, "&cVar.ext" is one macro token: the dot ends
      // the name and "ext" is glued on.
      size_t b = i++;
      while (i < s.size() && idChar(s[i])) ++i;
      // "&name." ends the name; letters glued after it belong to the macro text.
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && idChar(s[i])) ++i;
      }
      t.kind = 'm';
      t.text.assign(s, b, i - b);
    } else if (ruleMode && c == '\\' && i + 1 < s.size()) {
      ++i;
      size_t n = 1;
      for (const char* op : ops)
        if (s.compare(i, std::strlen(op), op) == 0) {
          n = std::strlen(op);
          break;
        }
      t.text.assign(s, i, n);
      t.escaped = true;
      i += n;
    } else if (ruleMode && c == '<' && readMarker(s, i, t, false)) {
    } else if (ruleMode && c == '#' && i + 1 < s.size() && s[i + 1] == '<') {
      size_t j = i + 1;
      if (readMarker(s, j, t, true)) i = j;
      else {
        t.text = "#";
        ++i;
      }
    } else {
      size_t n = 1;
      for (const char* op : ops)
        if (op[0] == c && s.compare(i, std::strlen(op), op) == 0) {
          n = std::strlen(op);
          break;
        }
      t.text.assign(s, i, n);
      i += n;
    }
    out.push_back(std::move(t));
  }
  return true;
}

// ---- expressions ----

size_t skipGroup(const Toks& t, size_t i, size_t end) {
  int depth = 0;
  for (; i < end; ++i) {
    if (t[i].kind != 'o') continue;
    const std::string& x = t[i].text;
    if (x == "(" || x == "[" || x == "{") ++depth;
    else if (x == ")" || x == "]" || x == "}") {
      if (--depth == 0) return i + 1;
      if (depth < 0) return std::string::npos;
    }
  }
  return std::string::npos;
}

// "@" and "&" count as prefixes, so "&(expr)" and "@name" each start a single operand.
bool isPrefix(const Tok& t) {
  static const char* const p[] = {"-", "+", "!", ".NOT.", "++", "--", "@", "&"};
  if (t.kind != 'o') return false;
  for (const char* x : p)
    if (t.text == x) return true;
  return false;
}

// The word IN, in any case, acts as a binary operator, so "x IN y" reads as one expression.
bool isBinary(const Tok& t) {
  static const char* const b[] = {"+",  "-",  "*",  "/",  "%",  "^",  "**", "=",  "==", "!=", "<>", "#",
                                  "<",  ">",  "<=", ">=", "$",  ".AND.", ".OR.", ":=", "+=", "-=", "*=",
                                  "/=", "%=", "^=", ":",  "::", "->", "|", "&", "^^", "<<", ">>"};
  if (t.kind == 'w') return t.text.size() == 2 && std::toupper(static_cast<unsigned char>(t.text[0])) == 'I' &&
                            std::toupper(static_cast<unsigned char>(t.text[1])) == 'N';
  if (t.kind != 'o') return false;
  for (const char* x : b)
    if (t.text == x) return true;
  return false;
}

// Words compare case-insensitively, and every other kind compares exactly. Tokens of different
// kinds never match.
bool sameTok(const Tok& a, const Tok& b) {
  if (a.kind != b.kind) return false;
  return a.kind == 'w' ? equalsCI(a.text, b.text) : a.text == b.text;
}

// The end of the expression that starts at i: it ends where two operands meet (a word after a
// complete operand), at a comma or closing bracket, or at `stop` after an operand.
size_t exprEnd(const Toks& t, size_t i, size_t end, const Tok* stop) {
  size_t last = i;
  bool want = true;
  while (i < end) {
    const Tok& k = t[i];
    if (want) {
      if (isOp(k, "(") || isOp(k, "{") || isOp(k, "[")) {
        size_t j = skipGroup(t, i, end);
        if (j == std::string::npos) return last;
        i = last = j;
        want = false;
      } else if (k.kind == 'w' || k.kind == 'n' || k.kind == 's' || k.kind == 'm') {
        last = ++i;
        want = false;
      } else if (isPrefix(k)) {
        ++i;
      } else {
        break;
      }
    } else {
      if (stop && sameTok(k, *stop)) break;
      if (isOp(k, "(") || isOp(k, "[")) {
        size_t j = skipGroup(t, i, end);
        if (j == std::string::npos) return last;
        i = last = j;
      } else if (isOp(k, "++") || isOp(k, "--")) {
        last = ++i;
      } else if (isBinary(k)) {
        ++i;
        want = true;
      } else {
        break;
      }
    }
  }
  return last;
}

// ---- rules ----

struct Node {
  // An optional clause holds its contents in kids. A marker node points into Rule::markers.
  char kind = 'l';  // 'l' literal token, 'm' marker, 'o' optional clause
  Tok tok;
  int marker = -1;
  std::vector<Node> kids;
};

// One marker of a pattern, in the order it appears. Its type is r, l, c, w or e, and result nodes
// refer to it by index.
struct MarkerDef {
  std::string name;  // upper case
  char type;
  std::vector<std::vector<Tok>> words;
};

// `command` is set for the three COMMAND directives, `caseSensitive` only for the Y forms, and
// `abbrev` only for plain COMMAND and TRANSLATE.
struct Rule {
  bool command = true;
  bool caseSensitive = false;
  bool abbrev = true;
  std::vector<Node> pattern, result;
  std::vector<MarkerDef> markers;
  std::string firstWord;  // upper-case first literal word, or empty
};

using Match = std::vector<Toks>;                // the elements of one match
using Values = std::vector<std::vector<Match>>;  // per marker, one entry per match

// Names and parameters compare case-sensitively. hasParams tells a function-like NAME(...) apart
// from a plain NAME, even when the list is empty.
struct Define {
  bool hasParams = false;
  std::vector<std::string> params;
  Toks body;
};

// At most 100 diagnostics are kept, and later ones are dropped. failed() only tests whether the
// list is non-empty.
struct ErrorSink {
  std::vector<VlDiagnostic>* list;
  void add(const std::string& file, int line, int col, const std::string& msg) {
    if (list->size() >= 100) return;
    VlDiagnostic d{line, col, msg};
    d.file = file;
    list->push_back(std::move(d));
  }
};

// Picks a delimiter that does not occur in the text. For example, abc gives "abc", a text holding
// " gets single quotes, and a text holding both kinds of quote gets brackets.
std::string quote(const std::string& s) {
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  return "[" + s + "]";
}

// Rules are found by their first token: its kind and, for a word, its first four letters in upper
// case (a keyword may be cut to four letters, never to fewer), else its text. Texts too long for
// the key are hashed: a candidate that is not one fails its match.
using RuleKey = uint64_t;
// The token kind goes in the top byte. A word's first four letters, upper-cased, go in the low
// bytes, so DISPLAY and DISP share a key while DIS does not. Other texts of up to 7 bytes are
// packed as they are. For example, the operator "=>" gives ('o' << 56) | '=' | ('>' << 8).
RuleKey ruleKey(const Tok& t) {
  RuleKey k = static_cast<RuleKey>(static_cast<unsigned char>(t.kind)) << 56;
  size_t n = t.text.size();
  if (t.kind == 'w') {
    for (size_t i = 0; i < 4 && i < n; ++i) k |= static_cast<RuleKey>(static_cast<unsigned char>(upc(t.text[i]))) << (8 * i);
    return k;
  }
  if (n <= 7) {
    for (size_t i = 0; i < n; ++i) k |= static_cast<RuleKey>(static_cast<unsigned char>(t.text[i])) << (8 * i);
    return k;
  }
  // Token kinds are ASCII, so setting bit 0x80 in the top byte keeps hashed keys apart from packed
  // ones.
  return (k | (static_cast<RuleKey>(0x80) << 56)) | (std::hash<std::string>{}(t.text) & 0x00FFFFFFFFFFFFFFull);
}

using RuleIndex = std::unordered_map<RuleKey, std::vector<size_t>>;

const std::vector<size_t>* rulesFor(const RuleIndex& index, const Tok& t) {
  if (index.empty()) return nullptr;
  auto it = index.find(ruleKey(t));
  return it == index.end() ? nullptr : &it->second;
}

// Rules, defines and the #if stack live in this object across every loadText call. So rules from
// std.ch and from included files apply to the rest of the main file.
class Preprocessor {
 public:
  Preprocessor(const VlPreprocessOptions& o, std::vector<VlDiagnostic>& errors) : m_opt(o), m_err{&errors} {}
  void loadText(const std::string& text, const std::string& file, std::vector<std::string>& lines, int depth);
  bool failed() const { return !m_err.list->empty(); }

 private:
  // `active` means lines are kept now. `taken` means some branch has already been chosen.
  // `parentActive` is the enclosing state when the #if was read, and when it is false every branch
  // stays off.
  struct Cond {
    bool active, taken, sawElse, parentActive;
  };
  void directive(const std::string& code, int base, const std::string& file, int line, int depth, std::string& out);
  void addRule(const std::string& kind, const std::string& text, int base, const std::string& file, int line);
  bool parseNodes(const Toks& t, size_t& i, size_t end, std::vector<Node>& out, Rule& r, bool pattern,
                  const std::string& file, int line);
  void include(const Toks& t, const std::string& file, int line, int depth, std::string& out);
  std::string statementText(const Toks& toks, const std::string& code, const std::string& file, int line);
  size_t textBlock(const std::vector<std::string>& phys, size_t from, const std::string& file, int textLine,
                   std::vector<std::string>& lines);
  std::string statement(Toks toks, const std::string& file, int line, int depth);
  Toks expandDefines(const Toks& in, std::vector<std::string>& active, const std::string& file, int line);
  // Whether expandDefines would change anything: a word that names a #define (most statements
  // hold none, and are then not copied).
  bool namesDefine(const Toks& in) const {
    if (m_defines.empty()) return false;
    for (size_t i = 0; i < in.size(); ++i)
      if (in[i].kind == 'w' && isDefined(in[i].text)) return true;
    return false;
  }
  // Most words name no #define: the first letter and the length rule them out before the map
  // is searched. (The filter only ever gains names, so it may let a few through in vain.)
  bool isDefined(const std::string& w) const {
    // Every name of 63 or more characters shares bit 63 of the length filter.
    if (w.empty() || !m_defineFirst[static_cast<unsigned char>(w[0])] || !(m_defineLengths >> std::min<size_t>(w.size(), 63) & 1))
      return false;
    return m_defines.count(w) != 0;
  }
  bool litMatch(const Rule& r, const Tok& pat, const Tok& in) const;
  // Whether a #command that begins with this token ends in a wild marker (optional or not).
  bool endsInWildMarker(const Tok& first) const {
    const std::vector<size_t>* candidates = rulesFor(m_commandIndex, first);
    if (!candidates) return false;
    for (size_t i : *candidates) {
      const Rule& r = m_rules[i];
      const std::vector<Node>* seq = &r.pattern;
      while (!seq->empty() && seq->back().kind == 'o') seq = &seq->back().kids;
      if (!seq->empty() && seq->back().kind == 'm' && r.markers[static_cast<size_t>(seq->back().marker)].type == 'w')
        return true;
    }
    return false;
  }
  bool matchSeq(const Rule& r, const std::vector<Node>& seq, const Toks& t, size_t& ti, size_t end, Values& v,
                const Tok* follow = nullptr) const;
  bool matchMarker(const Rule& r, const Node& n, const Tok* stop, const Toks& t, size_t& ti, size_t end,
                   Values& v) const;
  void emit(const Rule& r, const std::vector<Node>& res, const Values& v, int rep, std::string& out) const;
  std::string markerText(const Node& n, const Values& v, int rep) const;
  bool evalIf(const Toks& t, const std::string& file, int line, long long& value);
  bool budget(const std::string& file, int line);

  // The options are held by reference and must outlive the preprocessor.
  const VlPreprocessOptions& m_opt;
  ErrorSink m_err;
  // The rules are kept in definition order. The two indexes hold positions in this vector.
  std::vector<Rule> m_rules;
  // The rules by the key of the token they begin with (see ruleKey), in the order defined.
  RuleIndex m_commandIndex, m_translateIndex;
  std::map<std::string, Define> m_defines;
  bool m_defineFirst[256] = {};
  uint64_t m_defineLengths = 0;
  // The #if stack is shared with included files. Each loadText call reports and pops only the
  // entries it pushed itself.
  std::vector<Cond> m_cond;
  int m_expansions = 0;
  long m_changes = 0;  // expansions so far: a statement that gained none is written as it was
  // Reset with the count for each statement, so a runaway expansion is reported once per
  // statement.
  bool m_budgetReported = false;
};

// The 1001st call in one statement fails and reports. Callers that must stop at once first set
// m_expansions to kMaxExpansions, so that the next call fails.
bool Preprocessor::budget(const std::string& file, int line) {
  ++m_changes;
  if (++m_expansions <= kMaxExpansions) return true;
  if (!m_budgetReported) m_err.add(file, line, 1, "rule or #define expansion does not end (circular rules?)");
  m_budgetReported = true;
  return false;
}

// ---- comments and lines ----

// The code of one physical line with comments replaced by blanks; `block` carries /* */ over lines.
std::string stripComments(const std::string& line, bool& block, bool directive, bool statementStart,
                          int* openCol = nullptr) {
  // Also drops a whole line that starts with "*" or the word NOTE at the start of a statement, and
  // cuts the line at "//" or "&&". A quote only opens a string when its closing quote is on the
  // same line. In directives "[" never opens a string, so the [ ] clauses of #command rules
  // survive.
  std::string c = line;
  while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
  if (!block && statementStart) {
    size_t f = c.find_first_not_of(" \t");
    if (f != std::string::npos && c[f] == '*') return std::string();
    // NOTE must stand alone as a word: NOTEBOOK is code.
    if (f != std::string::npos && upper(c.substr(f, 4)) == "NOTE" && (f + 4 == c.size() || !idChar(c[f + 4])))
      return std::string();
  }
  char quote = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (block) {
      if (c[i] == '*' && i + 1 < c.size() && c[i + 1] == '/') {
        c[i] = c[i + 1] = ' ';
        ++i;
        block = false;
      } else {
        c[i] = ' ';
      }
      continue;
    }
    if (quote) {
      if (c[i] == quote) quote = 0;
      continue;
    }
    if (c[i] == '"' || c[i] == '\'') {
      if (c.find(c[i], i + 1) != std::string::npos) quote = c[i];
    } else if (c[i] == '[' && !directive) {
      size_t p = c.find_last_not_of(" \t", i == 0 ? std::string::npos : i - 1);
      bool operand = i > 0 && p != std::string::npos && (idChar(c[p]) || c[p] == ')' || c[p] == ']' || c[p] == '}');
      // This mirrors tokenize's rule for bracket strings: "[" after a name or a closing bracket is
      // a subscript.
      if (!operand && c.find(']', i + 1) != std::string::npos) quote = ']';
    } else if (c[i] == '/' && i + 1 < c.size() && c[i + 1] == '*') {
      block = true;
      if (openCol) *openCol = static_cast<int>(i) + 1;
      c[i] = c[i + 1] = ' ';
      ++i;
    } else if ((c[i] == '/' && i + 1 < c.size() && c[i + 1] == '/') ||
               (c[i] == '&' && i + 1 < c.size() && c[i + 1] == '&')) {
      c.resize(i);
      break;
    }
  }
  return c;
}

// The code ends with ";": the statement goes on in the next line.
bool continues(std::string& code) {
  size_t last = code.find_last_not_of(" \t");
  if (last == std::string::npos || code[last] != ';') return false;
  code.resize(last);
  return true;
}

// TEXT [TO ...] alone on its line: the lines up to ENDTEXT are text, not statements.
bool opensText(const Toks& toks) {
  if (toks.empty() || toks[0].kind != 'w' || upper(toks[0].text) != "TEXT") return false;
  for (const Tok& t : toks)
    if (isOp(t, ";")) return false;
  return toks.size() == 1 || (toks[1].kind == 'w' && upper(toks[1].text) == "TO");
}

// The line as a string expression. Quotes and "&" are written as CHR() so that any text reads
// back as it stands and no "&name" in it is substituted when the string is pushed.
std::string textLiteral(const std::string& line) {
  std::string out, piece;
  auto flush = [&]() {
    if (piece.empty()) return;
    if (!out.empty()) out += " + ";
    out += '"' + piece + '"';
    piece.clear();
  };
  for (char c : line) {
    if (c != '"' && c != '&') {
      piece += c;
      continue;
    }
    flush();
    if (!out.empty()) out += " + ";
    out += c == '"' ? "Chr( 34 )" : "Chr( 38 )";
  }
  flush();
  return out.empty() ? "\"\"" : out;
}

// Output holds exactly one line per physical line, so line numbers carry through. A continued
// statement is written in the slot of its first line, and the other slots stay empty unless the
// statement was unchanged. A final line without a newline is still kept.
void Preprocessor::loadText(const std::string& text, const std::string& file, std::vector<std::string>& lines,
                            int depth) {
  std::vector<std::string> phys;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      phys.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  if (start < text.size()) phys.push_back(text.substr(start));
  lines.assign(phys.size(), std::string());
  size_t condBase = m_cond.size();
  bool block = false;
  int blockLine = 0, blockCol = 0, openCol = 0;
  size_t i = 0;
  while (i < phys.size()) {
    size_t first = i;
    bool blockAtStart = block;
    // A line that begins inside a block comment is not tested for "*" or NOTE comments.
    std::string code = stripComments(phys[i], block, false, !block, &openCol);
    if (block && !blockAtStart) {
      blockLine = static_cast<int>(i) + 1;
      blockCol = openCol;
    }
    size_t f = code.find_first_not_of(" \t");
    bool isDirective = !blockAtStart && f != std::string::npos && code[f] == '#';
    if (isDirective) {
      // A directive is stripped again from the comment state before the line, this time in
      // directive mode, so that "[" is not read as a string.
      block = blockAtStart;
      code = stripComments(phys[i], block, true, false);
    }
    // A ";" at the end of a line continues the statement on the next.
    std::vector<std::string> pieces{code};  // each line's code as it was, for a statement left unchanged
    while (i + 1 < phys.size() && continues(code)) {
      code += ' ';
      ++i;
      bool wasBlock = block;
      // Continuation lines are never a statement start, so a "*" at the start of one is code.
      pieces.push_back(stripComments(phys[i], block, isDirective, false, &openCol));
      code += pieces.back();
      if (block && !wasBlock) {
        blockLine = static_cast<int>(i) + 1;
        blockCol = openCol;
      }
    }
    ++i;
    bool active = m_cond.empty() || m_cond.back().active;
    int line = static_cast<int>(first) + 1;
    if (isDirective) {
      // The directive gets the text after "#" and the column of that text, so its errors point
      // into the line. An #include writes its whole result into lines[first].
      directive(code.substr(f + 1), static_cast<int>(f + 1), file, line, depth, lines[first]);
    } else if (active && code.find_first_not_of(" \t") != std::string::npos) {
      Toks toks;
      TokError e;
      if (!tokenize(code, toks, false, &e)) {
        lines[first] = code;  // the compiler reports what does not read
        continue;
      }
      long before = m_changes;
      lines[first] = statementText(toks, code, file, line);
      // Unchanged, the lines stay as they were: a statement that begins on a continued line keeps
      // its own line number.
      if (m_changes == before)
        for (size_t k = 0; k < pieces.size(); ++k) lines[first + k] = pieces[k];
      // TEXT opens a block only when its statement fills one physical line. i already points at
      // the line after it.
      if (pieces.size() == 1 && opensText(toks)) i = textBlock(phys, i, file, line, lines);
    }
  }
  if (block) m_err.add(file, blockLine, blockCol, "unterminated comment");
  // Each #if still open when this text ends is reported at its last line.
  while (m_cond.size() > condBase) {
    m_err.add(file, static_cast<int>(phys.size()), 1, "#if without #endif");
    m_cond.pop_back();
  }
}

// The lines of a TEXT block from `from` on: each becomes a QOUT of the line as it stands (on its
// own line, so the lines after the block keep their numbers), and the ENDTEXT line a statement
// (the rules give it its meaning). Answers the line after ENDTEXT.
size_t Preprocessor::textBlock(const std::vector<std::string>& phys, size_t from, const std::string& file,
                               int textLine, std::vector<std::string>& lines) {
  for (size_t j = from; j < phys.size(); ++j) {
    std::string raw = phys[j];
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.pop_back();
    bool block = false;
    std::string code = stripComments(raw, block, false, false);
    size_t a = code.find_first_not_of(" \t"), b = code.find_last_not_of(" \t");
    if (a != std::string::npos && upper(code.substr(a, b - a + 1)) == "ENDTEXT") {
      Toks toks;
      TokError e;
      // If the ENDTEXT line does not tokenize, its slot stays empty.
      if (tokenize(code, toks, false, &e)) lines[j] = statementText(toks, code, file, static_cast<int>(j) + 1);
      return j + 1;
    }
    lines[j] = "QOUT( " + textLiteral(raw) + " )";
  }
  m_err.add(file, textLine, 1, "TEXT without ENDTEXT");
  return phys.size();
}

// A line of statements separated by ";". A statement that no define or rule changed keeps its
// text and columns; a changed one is written where it began.
std::string Preprocessor::statementText(const Toks& toks, const std::string& code, const std::string& file, int line) {
  // copied is the offset in code up to which text is already in out. Token columns index into
  // code, so a changed statement replaces exactly the span from its first token to the end of its
  // last. k runs to toks.size() inclusive so that the last statement is also closed.
  std::string out;
  size_t copied = 0;
  size_t b = 0;
  for (size_t k = 0; k <= toks.size(); ++k) {
    if (k < toks.size() && !isOp(toks[k], ";")) continue;
    // A ";" written between two other characters, in a command whose last marker takes the rest
    // of the line as text (SET PATH TO a;b, RUN a;b), belongs to that text.
    if (k < toks.size() && k > b && !toks[k].space && k + 1 < toks.size() && !toks[k + 1].space &&
        endsInWildMarker(toks[b]))
      continue;
    if (k > b) {
      m_expansions = 0;
      m_budgetReported = false;
      // Most statements meet no define and no rule: they are left as they are without a copy.
      bool may = rulesFor(m_commandIndex, toks[b]) != nullptr;
      for (size_t q = b; q < k && !may; ++q)
        may = rulesFor(m_translateIndex, toks[q]) || (toks[q].kind == 'w' && isDefined(toks[q].text));
      if (!may) {
        b = k + 1;
        continue;
      }
      Toks part(toks.begin() + static_cast<long>(b), toks.begin() + static_cast<long>(k));
      long before = m_changes;
      std::string s = statement(std::move(part), file, line, 0);
      if (m_changes != before) {
        size_t start = static_cast<size_t>(toks[b].col - 1);
        size_t stop = static_cast<size_t>(toks[k - 1].col - 1) + toks[k - 1].text.size();
        // The span is only replaced when it lies after the text already copied and inside code.
        if (start >= copied && stop <= code.size() && start <= stop) {
          out += code.substr(copied, start - copied);
          out += s;
          copied = stop;
        }
      }
    }
    b = k + 1;
  }
  out += code.substr(copied < code.size() ? copied : code.size());
  return out;
}

// ---- directives ----

void Preprocessor::directive(const std::string& code, int base, const std::string& file, int line, int depth,
                             std::string& out) {
  size_t p = code.find_first_not_of(" \t");
  size_t e = p;
  while (e < code.size() && idChar(code[e])) ++e;
  std::string name = p == std::string::npos ? "" : upper(code.substr(p, e - p));
  std::string rest = e < code.size() ? code.substr(e) : "";
  bool active = m_cond.empty() || m_cond.back().active;
  int col = base + static_cast<int>(p == std::string::npos ? 1 : p + 1);
  int restBase = base + static_cast<int>(e == std::string::npos ? 0 : e);
  Toks t;
  TokError te;
  bool rule = name == "COMMAND" || name == "XCOMMAND" || name == "TRANSLATE" || name == "XTRANSLATE" ||
              name == "YCOMMAND" || name == "YTRANSLATE";
  if (name == "IFDEF" || name == "IFNDEF" || name == "IF") {
    bool value = false;
    if (active) {
      if (!tokenize(rest, t, false, &te)) {
        m_err.add(file, line, te.col + restBase, te.message);
      } else if (name == "IF") {
        long long v = 0;
        value = evalIf(t, file, line, v) && v != 0;
      } else if (t.size() != 1 || t[0].kind != 'w') {
        m_err.add(file, line, col, "#" + upper(name) + " needs one name");
      } else {
        value = m_defines.count(t[0].text) != 0;
        if (name == "IFNDEF") value = !value;
      }
    }
    // Inside an inactive region value stays false and parentActive is false, so none of this #if's
    // branches can become active.
    m_cond.push_back({active && value, value, false, active});
    return;
  }
  if (name == "ELIF" || name == "ELSE" || name == "ENDIF") {
    if (m_cond.empty()) {
      m_err.add(file, line, col, "#" + name + " without #if");
      return;
    }
    Cond& c = m_cond.back();
    if (name == "ENDIF") {
      m_cond.pop_back();
      return;
    }
    if (c.sawElse) {
      m_err.add(file, line, col, "#" + name + " after #else");
      return;
    }
    if (name == "ELSE") {
      c.sawElse = true;
      c.active = c.parentActive && !c.taken;
      c.taken = true;
      return;
    }
    bool value = false;
    // An #elif is evaluated only while no earlier branch was taken. In #if 0 / #elif 1 / #elif 1,
    // only the first #elif is chosen.
    if (c.parentActive && !c.taken) {
      long long v = 0;
      if (!tokenize(rest, t, false, &te)) m_err.add(file, line, te.col + restBase, te.message);
      else value = evalIf(t, file, line, v) && v != 0;
    }
    c.active = c.parentActive && !c.taken && value;
    if (value) c.taken = true;
    return;
  }
  if (!active) return;
  if (rule) {
    addRule(name, rest, restBase, file, line);
    return;
  }
  // #error and #stdout take the raw text without tokenizing, so unbalanced quotes are allowed in
  // it.
  if (name == "ERROR" || name == "STDOUT") {
    size_t b = rest.find_first_not_of(" \t");
    std::string msg = b == std::string::npos ? "" : rest.substr(b);
    if (name == "ERROR") {
      m_err.add(file, line, col, "#error " + msg);
    } else if (m_opt.stdoutSink) {
      *m_opt.stdoutSink += msg + "\n";
    } else {
      std::fputs((msg + "\n").c_str(), stdout);
    }
    return;
  }
  if (!tokenize(rest, t, false, &te)) {
    m_err.add(file, line, te.col + restBase, te.message);
    return;
  }
  if (name == "DEFINE") {
    if (t.empty() || t[0].kind != 'w') {
      m_err.add(file, line, col, "#define needs a name");
      return;
    }
    Define d;
    size_t i = 1;
    // Parameters are read only when "(" is glued to the name. "#define F(x) x" is function-like,
    // while "#define F (x)" is a plain name whose body is "(x)".
    if (t.size() > 1 && isOp(t[1], "(") && !t[1].space) {
      d.hasParams = true;
      i = 2;
      while (i < t.size() && !isOp(t[i], ")")) {
        if (t[i].kind == 'w') d.params.push_back(t[i].text);
        else if (!isOp(t[i], ",")) {
          m_err.add(file, line, t[i].col + restBase, "bad parameter list in #define");
          return;
        }
        ++i;
      }
      if (i >= t.size()) {
        m_err.add(file, line, col, "bad parameter list in #define");
        return;
      }
      ++i;
    }
    d.body.assign(t.begin() + static_cast<long>(i), t.end());
    // The body's first blank is dropped because expandDefines gives the substitution the blank of
    // the name it replaces.
    if (!d.body.empty()) d.body[0].space = false;
    m_defineFirst[static_cast<unsigned char>(t[0].text[0])] = true;
    m_defineLengths |= uint64_t{1} << std::min<size_t>(t[0].text.size(), 63);
    // A second #define of the same name replaces the first without a message.
    m_defines[t[0].text] = std::move(d);
  } else if (name == "UNDEF") {
    if (t.size() != 1 || t[0].kind != 'w') m_err.add(file, line, col, "#undef needs one name");
    else m_defines.erase(t[0].text);
  } else if (name == "INCLUDE") {
    include(t, file, line, depth, out);
  } else if (name == "PRAGMA" || name == "LINE") {
    // Compiler switches of other tools: nothing to do here.
  } else {
    // When something other than a name follows "#", name is empty and the first character is shown
    // instead.
    m_err.add(file, line, col, "unknown directive #" + (name.empty() ? code.substr(p == std::string::npos ? 0 : p, 1) : name));
  }
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name is a quoted string, or the tokens between < and > joined, so <std.ch> gives std.ch. A
// relative name is tried in the including file's directory (or "."), then in each option include
// path, then in each INCLUDE entry split on ':' or ';'. An absolute name is tried alone. If no
// file is found, a built-in header of that name is used.
void Preprocessor::include(const Toks& t, const std::string& file, int line, int depth, std::string& out) {
  std::string name;
  bool angle = false;
  if (t.size() == 1 && t[0].kind == 's') {
    name = t[0].text.substr(1, t[0].text.size() - 2);
  } else if (t.size() >= 3 && isOp(t[0], "<") && isOp(t.back(), ">")) {
    name = join(t, 1, t.size() - 1);
    angle = true;
  } else {
    m_err.add(file, line, 1, "#include needs a file name in quotes or angle brackets");
    return;
  }
  (void)angle;
  if (depth >= kMaxIncludeDepth) {
    m_err.add(file, line, 1, "#include nested too deep: " + name);
    return;
  }
  std::vector<std::string> dirs;
  if (!name.empty() && name[0] != '/') {
    size_t slash = file.find_last_of('/');
    dirs.push_back(slash == std::string::npos ? "." : file.substr(0, slash));
    for (const std::string& d : m_opt.includePaths) dirs.push_back(d);
    if (const char* env = std::getenv("INCLUDE")) {
      std::string s = env;
      size_t b = 0;
      for (;;) {
        size_t sep = s.find_first_of(":;", b);
        std::string d = s.substr(b, sep == std::string::npos ? std::string::npos : sep - b);
        if (!d.empty()) dirs.push_back(d);
        if (sep == std::string::npos) break;
        b = sep + 1;
      }
    }
  }
  std::string found, text;
  if (!name.empty() && name[0] == '/') {
    if (fileExists(name)) found = name;
  } else {
    for (const std::string& d : dirs) {
      std::string candidate = d + "/" + name;
      if (fileExists(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (!found.empty()) {
    if (!vl_compileReadFile(found, text)) {
      m_err.add(file, line, 1, "cannot read the include file " + found);
      return;
    }
  } else if (const char* builtin = vl_preprocessBuiltinHeader(name)) {
    text = builtin;
    found = name;
  } else {
    m_err.add(file, line, 1, "cannot find the include file " + name);
    return;
  }
  std::vector<std::string> lines;
  // The included text is loaded at one level deeper, and its #if blocks must close inside it. Its
  // rules and defines stay for the rest of the including file.
  loadText(text, found, lines, depth + 1);
  // All non-blank lines of the included file are joined with " ; " into the #include's own line,
  // so the including file's later lines keep their numbers.
  for (const std::string& l : lines) {
    if (l.find_first_not_of(" \t") == std::string::npos) continue;
    if (!out.empty()) out += " ; ";
    out += l;
  }
}

// #if: integer arithmetic, comparisons, ! .NOT. .AND. .OR. and defined(name).
bool Preprocessor::evalIf(const Toks& in, const std::string& file, int line, long long& value) {
  // defined(NAME) and defined NAME are replaced by 1 or 0 before defines are expanded, so the name
  // tested is never substituted itself.
  Toks t;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i].kind == 'w' && upper(in[i].text) == "DEFINED") {
      std::string n;
      size_t j = i + 1;
      if (j + 2 < in.size() + 0 && isOp(in[j], "(") && in[j + 1].kind == 'w' && isOp(in[j + 2], ")")) {
        n = in[j + 1].text;
        i = j + 2;
      } else if (j < in.size() && in[j].kind == 'w') {
        n = in[j].text;
        i = j;
      } else {
        m_err.add(file, line, in[i].col, "defined() needs a name");
        return false;
      }
      Tok x;
      x.kind = 'n';
      x.text = m_defines.count(n) ? "1" : "0";
      t.push_back(x);
    } else {
      t.push_back(in[i]);
    }
  }
  std::vector<std::string> active;
  t = expandDefines(t, active, file, line);
  size_t p = 0;
  bool bad = false;
  std::string why = "bad #if expression";
  std::function<long long(int)> expr;
  auto primary = [&]() -> long long {
    if (p >= t.size()) {
      bad = true;
      return 0;
    }
    const Tok& k = t[p];
    if (isOp(k, "(")) {
      ++p;
      long long v = expr(0);
      if (p < t.size() && isOp(t[p], ")")) ++p;
      else bad = true;
      return v;
    }
    if (isOp(k, "-") || isOp(k, "+") || isOp(k, "!") || isOp(k, ".NOT.")) {
      ++p;
      // Unary operators bind tighter than every binary one, so -2*3 reads as (-2)*3.
      long long v = expr(7);
      return isOp(k, "-") ? -v : isOp(k, "+") ? v : !v;
    }
    ++p;
    if (k.kind == 'n') {
      std::string u = upper(k.text);
      if (u == ".T." || u == ".Y.") return 1;
      if (u == ".F." || u == ".N.") return 0;
      // Base 0 reads 0x10 as 16 and a leading zero as octal, so 010 is 8. The number stops at a
      // point, so 1.5 gives 1.
      return std::strtoll(k.text.c_str(), nullptr, 0);
    }
    if (k.kind == 'w') return 0;  // a name that is no #define
    bad = true;
    return 0;
  };
  auto prec = [](const Tok& k) {
    if (k.kind != 'o') return 0;
    const std::string& x = k.text;
    if (x == ".OR.") return 1;
    if (x == ".AND.") return 2;
    if (x == "=" || x == "==" || x == "!=" || x == "<>" || x == "#") return 3;
    if (x == "<" || x == ">" || x == "<=" || x == ">=") return 4;
    if (x == "+" || x == "-") return 5;
    if (x == "*" || x == "/" || x == "%") return 6;
    return 0;
  };
  // Precedence climbing: each level binds only operators stronger than min, which makes equal
  // levels associate to the left. For example, 1 + 2 * 3 takes 1, sees + (5), and calls expr(5),
  // which takes 2 * 3 = 6, so the result is 7.
  expr = [&](int min) -> long long {
    long long l = primary();
    while (!bad && p < t.size() && prec(t[p]) > min) {
      std::string op = t[p].text;
      int pr = prec(t[p]);
      ++p;
      long long r = expr(pr);
      if (bad) return 0;
      if ((op == "/" || op == "%") && r == 0) {
        bad = true;
        why = "division by zero in #if";
        return 0;
      }
      if (op == ".OR.") l = l || r;
      else if (op == ".AND.") l = l && r;
      else if (op == "=" || op == "==") l = l == r;
      else if (op == "!=" || op == "<>" || op == "#") l = l != r;
      else if (op == "<") l = l < r;
      else if (op == ">") l = l > r;
      else if (op == "<=") l = l <= r;
      else if (op == ">=") l = l >= r;
      else if (op == "+") l = static_cast<long long>(static_cast<unsigned long long>(l) + static_cast<unsigned long long>(r));
      else if (op == "-") l = static_cast<long long>(static_cast<unsigned long long>(l) - static_cast<unsigned long long>(r));
      else if (op == "*") l = static_cast<long long>(static_cast<unsigned long long>(l) * static_cast<unsigned long long>(r));
      else if (op == "/") l = (l == INT64_MIN && r == -1) ? l : l / r;
      else l = (l == INT64_MIN && r == -1) ? 0 : l % r;
    }
    return l;
  };
  value = t.empty() ? 0 : expr(0);
  // The whole token list must be used up, so "1 2" or an empty #if is reported.
  if (t.empty() || bad || p != t.size()) {
    m_err.add(file, line, 1, why);
    return false;
  }
  return true;
}

// ---- rule definitions ----

bool Preprocessor::parseNodes(const Toks& t, size_t& i, size_t end, std::vector<Node>& out, Rule& r, bool pattern,
                              const std::string& file, int line) {
  // Stops at an unescaped "]" without consuming it, and the caller checks that it was expected.
  // Pattern markers are registered in order and may not repeat. Result markers are looked up by
  // name among them.
  while (i < end) {
    const Tok& k = t[i];
    if (isOp(k, "]") && !k.escaped) return true;
    Node n;
    if (isOp(k, "[") && !k.escaped) {
      n.kind = 'o';
      n.tok = k;
      ++i;
      if (!parseNodes(t, i, end, n.kids, r, pattern, file, line)) return false;
      if (i >= end || !isOp(t[i], "]") || t[i].escaped) {
        m_err.add(file, line, k.col, "unclosed [ in rule");
        return false;
      }
      ++i;
      // An empty clause "[]" is dropped.
      if (n.kids.empty()) continue;
      out.push_back(std::move(n));
      continue;
    }
    n.tok = k;
    if (k.kind == 'M') {
      n.kind = 'm';
      std::string up = upper(k.text);
      if (pattern) {
        for (const MarkerDef& m : r.markers)
          if (m.name == up) {
            m_err.add(file, line, k.col, "marker <" + k.text + "> appears twice in the pattern");
            return false;
          }
        char ty = k.mtype;
        // Only r, l, c, w and e belong in a pattern. The n, b, L and d forms exist only in
        // results.
        if (ty != 'r' && ty != 'l' && ty != 'c' && ty != 'w' && ty != 'e') {
          m_err.add(file, line, k.col, "this marker belongs in a result, not a pattern");
          return false;
        }
        r.markers.push_back({up, ty, k.words});
        n.marker = static_cast<int>(r.markers.size()) - 1;
      } else {
        for (size_t m = 0; m < r.markers.size(); ++m)
          if (r.markers[m].name == up) n.marker = static_cast<int>(m);
        if (n.marker < 0) {
          m_err.add(file, line, k.col, "marker <" + k.text + "> is not in the pattern");
          return false;
        }
        // A result marker written as <x,...>, <x:...> or <*x*> is written out like a plain <x>.
        if (n.tok.mtype == 'l' || n.tok.mtype == 'c' || n.tok.mtype == 'w') n.tok.mtype = 'r';
      }
    }
    out.push_back(std::move(n));
    ++i;
  }
  return true;
}

// Columns are shifted by base before any check, so every error points into the directive line. The
// rule splits at the first "=>", and both halves must be balanced.
void Preprocessor::addRule(const std::string& kind, const std::string& text, int base, const std::string& file,
                           int line) {
  Toks t;
  TokError e;
  bool read = tokenize(text, t, true, &e);
  e.col += base;
  for (Tok& k : t) k.col += base;
  if (!read) {
    m_err.add(file, line, e.col, e.message);
    return;
  }
  size_t arrow = 0;
  while (arrow < t.size() && !isOp(t[arrow], "=>")) ++arrow;
  if (arrow == t.size() || arrow == 0) {
    m_err.add(file, line, 1, "#" + kind + " needs a pattern, => and a result");
    return;
  }
  Rule r;
  // For example, XTRANSLATE gives command false, caseSensitive false and abbrev false.
  r.command = kind.find("COMMAND") != std::string::npos;
  r.caseSensitive = kind[0] == 'Y';
  r.abbrev = kind == "COMMAND" || kind == "TRANSLATE";
  size_t i = 0;
  if (!parseNodes(t, i, arrow, r.pattern, r, true, file, line)) return;
  if (i != arrow) {
    m_err.add(file, line, t[i].col, "unbalanced ] in rule");
    return;
  }
  if (r.pattern[0].kind != 'l') {
    m_err.add(file, line, t[0].col, "a rule must begin with a word or symbol");
    return;
  }
  i = arrow + 1;
  // The result's first token loses its blank, so an emitted result never starts with one.
  if (i < t.size()) t[i].space = false;
  if (!parseNodes(t, i, t.size(), r.result, r, false, file, line)) return;
  if (i != t.size()) {
    m_err.add(file, line, t[i].col, "unbalanced ] in rule");
    return;
  }
  if (r.pattern[0].tok.kind == 'w') r.firstWord = upper(r.pattern[0].tok.text);
  (r.command ? m_commandIndex : m_translateIndex)[ruleKey(r.pattern[0].tok)].push_back(m_rules.size());
  m_rules.push_back(std::move(r));
}

// ---- matching ----

bool Preprocessor::litMatch(const Rule& r, const Tok& pat, const Tok& in) const {
  // With abbreviations, the input may be a prefix of the pattern word of at least four letters.
  // For example, with the pattern DISPLAY, DISP and DISPL match, while DIS and DISPLAYS do not.
  // Without abbreviations the full word is needed, and Y rules also need the same case.
  if (pat.kind == 'w') {
    if (in.kind != 'w') return false;
    if (r.caseSensitive) return pat.text == in.text;
    if (in.text.size() > pat.text.size()) return false;
    size_t n = in.text.size();
    if (n < pat.text.size() && !(r.abbrev && n >= 4)) return false;
    for (size_t k = 0; k < n; ++k)
      if (upc(pat.text[k]) != upc(in.text[k]))
        return false;
    return true;
  }
  if (pat.kind != in.kind) {
    // A literal "[" or "]" of a rule may meet a bracket string's ends: not the same thing.
    return false;
  }
  return r.caseSensitive || pat.kind == 's' ? pat.text == in.text : equalsCI(pat.text, in.text);
}

// The literal right after a marker serves as its stop token. When a marker or a clause follows
// instead, there is none.
const Tok* nextLiteral(const std::vector<Node>& seq, size_t si) {
  if (si < seq.size() && seq[si].kind == 'l') return &seq[si].tok;
  return nullptr;
}

// Consumes from ti and, on success, appends one Match to the marker's list. A list element may be
// empty (a,,b), and a wild marker may match nothing. An extended marker takes a parenthesised
// group, a string, or glued tokens such as data.dbf (data, ., dbf), which end at a blank, a comma,
// a bracket or the stop token.
bool Preprocessor::matchMarker(const Rule& r, const Node& n, const Tok* stop, const Toks& t, size_t& ti, size_t end,
                               Values& v) const {
  const MarkerDef& m = r.markers[static_cast<size_t>(n.marker)];
  Match match;
  switch (m.type) {
    case 'r': {
      size_t e = exprEnd(t, ti, end, stop);
      if (e == ti) return false;
      match.emplace_back(t.begin() + static_cast<long>(ti), t.begin() + static_cast<long>(e));
      ti = e;
      break;
    }
    case 'l': {
      size_t p = ti;
      for (;;) {
        size_t e = exprEnd(t, p, end, stop);
        match.emplace_back(t.begin() + static_cast<long>(p), t.begin() + static_cast<long>(e));
        p = e;
        // A list takes commas only when the stop token is not a comma itself. When it is, the
        // comma ends the list for the pattern.
        if (p < end && isOp(t[p], ",") && !(stop && isOp(*stop, ","))) {
          ++p;
          continue;
        }
        break;
      }
      // The list fails when its first element is empty and no comma follows.
      if (p == ti) return false;
      ti = p;
      break;
    }
    case 'c': {
      for (const Toks& alt : m.words) {
        if (alt.size() == 1 && isOp(alt[0], "&")) {
          if (ti < end && t[ti].kind == 'm') {
            match.emplace_back(t.begin() + static_cast<long>(ti), t.begin() + static_cast<long>(ti) + 1);
            ++ti;
            break;
          }
          if (ti + 1 < end && isOp(t[ti], "&") && isOp(t[ti + 1], "(")) {
            size_t e = skipGroup(t, ti + 1, end);
            if (e == std::string::npos) continue;
            match.emplace_back(t.begin() + static_cast<long>(ti), t.begin() + static_cast<long>(e));
            ti = e;
            break;
          }
          continue;
        }
        if (ti + alt.size() > end) continue;
        bool ok = true;
        for (size_t k = 0; k < alt.size() && ok; ++k) {
          // Words compare case-insensitively. Other tokens compare by text alone.
          ok = alt[k].kind == 'w' ? t[ti + k].kind == 'w' && equalsCI(t[ti + k].text, alt[k].text)
                                  : t[ti + k].text == alt[k].text;
        }
        if (!ok) continue;
        match.emplace_back(t.begin() + static_cast<long>(ti), t.begin() + static_cast<long>(ti + alt.size()));
        ti += alt.size();
        break;
      }
      if (match.empty()) return false;
      break;
    }
    case 'w': {
      size_t e = ti;
      if (stop) {
        while (e < end && !sameTok(t[e], *stop)) ++e;
      } else {
        e = end;
      }
      match.emplace_back(t.begin() + static_cast<long>(ti), t.begin() + static_cast<long>(e));
      ti = e;
      break;
    }
    case 'e': {
      if (ti >= end) return false;
      size_t e = ti;
      if (isOp(t[ti], "(")) {
        e = skipGroup(t, ti, end);
        if (e == std::string::npos) return false;
      } else if (t[ti].kind == 's') {
        e = ti + 1;
      } else if (t[ti].kind == 'w' || t[ti].kind == 'n' || t[ti].kind == 'm' || isOp(t[ti], ".") ||
                 isOp(t[ti], "/") || isOp(t[ti], "\\") || (isOp(t[ti], "&") && ti + 1 < end && isOp(t[ti + 1], "("))) {
        // A file name: the tokens written together without blanks.
        e = ti + 1;
        if (isOp(t[ti], "&")) e = skipGroup(t, ti + 1, end);
        if (e == std::string::npos) return false;
        while (e < end && !t[e].space && !isOp(t[e], ",") && !isOp(t[e], ")") && !isOp(t[e], "(") &&
               !(stop && sameTok(t[e], *stop)))
          ++e;
      } else {
        return false;
      }
      match.emplace_back(t.begin() + static_cast<long>(ti), t.begin() + static_cast<long>(e));
      ti = e;
      break;
    }
    default:
      return false;
  }
  v[static_cast<size_t>(n.marker)].push_back(std::move(match));
  return true;
}

bool Preprocessor::matchSeq(const Rule& r, const std::vector<Node>& seq, const Toks& t, size_t& ti, size_t end,
                            Values& v, const Tok* follow) const {
  size_t si = 0;
  while (si < seq.size()) {
    const Node& n = seq[si];
    if (n.kind == 'o') {
      size_t sj = si;
      while (sj < seq.size() && seq[sj].kind == 'o') ++sj;
      // Clauses side by side match in any order, each as often as it is written.
      bool progress = true;
      std::vector<bool> used(sj - si);
      std::vector<size_t> lengths(v.size());
      while (progress && ti < end) {
        progress = false;
        // Clauses that begin with a keyword first, so that LIST OFF is not taken for an expression.
        for (size_t pass = 0; pass < 2 && !progress; ++pass)
        for (size_t k = si; k < sj; ++k) {
          const Node& head = seq[k].kids[0];
          bool keyed = head.kind == 'l' || (head.kind == 'm' && r.markers[static_cast<size_t>(head.marker)].type == 'c');
          if (keyed != (pass == 0)) continue;
          size_t t2 = ti;
          // Keyed clauses may repeat. For example, two [FIELDS <x>] uses both match the same
          // clause, and <x> collects two matches.
          if (!keyed && used[k - si]) continue;  // a clause that begins with a marker matches once
          // Matching only appends to the markers' lists: a clause that fails is undone by
          // cutting them back to their lengths before it.
          for (size_t q = 0; q < v.size(); ++q) lengths[q] = v[q].size();
          // The stop for a clause's last marker is the literal after the run of clauses, or else
          // the stop of the enclosing sequence.
          const Tok* after = sj < seq.size() ? nextLiteral(seq, sj) : follow;
          // A clause must consume tokens to count, so a clause that matches nothing cannot loop
          // forever.
          if (matchSeq(r, seq[k].kids, t, t2, end, v, after) && t2 > ti) {
            ti = t2;
            progress = true;
            used[k - si] = true;
            break;
          }
          for (size_t q = 0; q < v.size(); ++q) v[q].resize(lengths[q]);
        }
      }
      si = sj;
      continue;
    }
    if (n.kind == 'l') {
      if (ti >= end || !litMatch(r, n.tok, t[ti])) return false;
      ++ti;
      ++si;
      continue;
    }
    const Tok* stop = si + 1 < seq.size() ? nextLiteral(seq, si + 1) : follow;
    if (!matchMarker(r, n, stop, t, ti, end, v)) return false;
    ++si;
  }
  return true;
}

// ---- results ----

void append(std::string& out, bool space, const std::string& s) {
  if (s.empty()) return;
  if (space && !out.empty()) out += ' ';
  out += s;
}

// Markers inside nested clauses are included, and an index may appear more than once.
void markersIn(const std::vector<Node>& nodes, std::vector<int>& out) {
  for (const Node& n : nodes) {
    if (n.kind == 'm') out.push_back(n.marker);
    else if (n.kind == 'o') markersIn(n.kids, out);
  }
}

// Used for <(x)>. A string, or a wholly parenthesised expression, is written as it is. A plain
// macro &cFile becomes cFile, the variable itself. "&(expr)" becomes "(expr)". Anything else is
// quoted, so data.dbf becomes "data.dbf".
std::string smart(const Toks& e) {
  if (e.empty()) return "";
  if (e.size() == 1 && e[0].kind == 's') return e[0].text;
  if (isOp(e[0], "(") && skipGroup(e, 0, e.size()) == e.size()) return join(e);
  if (e.size() == 1 && e[0].kind == 'm') {
    std::string s = e[0].text.substr(1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A macro with a point inside, such as &cName.ext, is written as a quoted string of its text.
    return s.find('.') == std::string::npos ? s : quote(e[0].text);
  }
  if (e.size() >= 2 && isOp(e[0], "&") && isOp(e[1], "(") && skipGroup(e, 1, e.size()) == e.size()) return join(e, 1);
  return quote(join(e));
}

// With rep < 0, all matches are flattened. Otherwise only match number rep is used. The plain form
// joins elements with "," and no blank. <"x"> and <(x)> separate their elements with ", ".
std::string Preprocessor::markerText(const Node& n, const Values& v, int rep) const {
  const std::vector<Match>& all = v[static_cast<size_t>(n.marker)];
  std::vector<const Toks*> elems;
  bool matched;
  if (rep < 0) {
    matched = !all.empty();
    for (const Match& m : all)
      for (const Toks& e : m) elems.push_back(&e);
  } else {
    // A marker that matched once keeps its value in every repetition of a clause.
    size_t k = all.size() == 1 ? 0 : static_cast<size_t>(rep);
    matched = k < all.size();
    if (matched)
      for (const Toks& e : all[k]) elems.push_back(&e);
  }
  std::string s;
  auto sep = [&] {
    if (!s.empty()) s += ", ";
  };
  switch (n.tok.mtype) {
    case 'L':
      return matched ? ".T." : ".F.";
    case 'd': {
      std::string whole;
      for (size_t k = 0; k < elems.size(); ++k) whole += (k ? "," : "") + join(*elems[k]);
      // For example, matched elements a and b+1 give "a,b+1". No match gives "".
      return matched ? quote(whole) : "\"\"";
    }
    case 'n':
      for (const Toks* e : elems) {
        sep();
        s += quote(join(*e));
      }
      return s;
    case 'e':
      for (const Toks* e : elems) {
        sep();
        s += smart(*e);
      }
      return s;
    case 'b':
      for (const Toks* e : elems) {
        if (e->empty()) continue;
        sep();
        // "{||" tokenizes as "{", "|", "|", so a text that is already a code block is kept as it
        // is.
        if (e->size() >= 2 && isOp((*e)[0], "{") && isOp((*e)[1], "|")) s += join(*e);
        else s += "{|| " + join(*e) + "}";
      }
      return s;
    default:
      for (size_t k = 0; k < elems.size(); ++k) {
        if (k) s += ",";
        s += join(*elems[k]);
      }
      return s;
  }
}

// At the top level (rep < 0), a clause is written once for each match of its most-matched marker.
// For example, a marker matched 3 times gives reps 0, 1 and 2, with blanks between them. Inside a
// repetition, a clause is written if that rep exists or a marker matched once. A clause with no
// markers is never written.
void Preprocessor::emit(const Rule& r, const std::vector<Node>& res, const Values& v, int rep, std::string& out) const {
  for (const Node& n : res) {
    if (n.kind == 'l') {
      append(out, n.tok.space, n.tok.kind == 'M' ? n.tok.text : n.tok.text);
    } else if (n.kind == 'm') {
      append(out, n.tok.space, markerText(n, v, rep));
    } else {
      std::vector<int> ms;
      markersIn(n.kids, ms);
      size_t count = 0;
      for (int m : ms) count = std::max(count, v[static_cast<size_t>(m)].size());
      if (rep >= 0) {
        if (count > static_cast<size_t>(rep) || count == 1) {
          std::string part;
          emit(r, n.kids, v, rep, part);
          append(out, n.tok.space, part);
        }
        continue;
      }
      for (size_t k = 0; k < count; ++k) {
        std::string part;
        emit(r, n.kids, v, static_cast<int>(k), part);
        append(out, n.tok.space || k > 0, part);
      }
    }
  }
}

// ---- statements ----

Toks Preprocessor::expandDefines(const Toks& in, std::vector<std::string>& active, const std::string& file, int line) {
  if (m_defines.empty()) return in;
  Toks out;
  for (size_t i = 0; i < in.size(); ++i) {
    const Tok& k = in[i];
    // Define names compare case-sensitively, unlike rule words.
    auto it = k.kind == 'w' ? m_defines.find(k.text) : m_defines.end();
    bool skip = it == m_defines.end();
    for (const std::string& a : active)
      if (!skip && a == k.text) skip = true;
    // A name after "->" or ":" is a field or a message, never a #define.
    if (!skip && i > 0 && (isOp(in[i - 1], "->") || isOp(in[i - 1], ":"))) skip = true;
    if (skip) {
      out.push_back(k);
      continue;
    }
    const Define& d = it->second;
    Toks body;
    if (d.hasParams) {
      if (i + 1 >= in.size() || !isOp(in[i + 1], "(")) {
        out.push_back(k);
        continue;
      }
      size_t close = skipGroup(in, i + 1, in.size());
      if (close == std::string::npos) {
        out.push_back(k);
        continue;
      }
      std::vector<Toks> args;
      Toks cur;
      int depth = 0;
      for (size_t j = i + 2; j + 1 < close; ++j) {
        const Tok& a = in[j];
        if (isOp(a, "(") || isOp(a, "[") || isOp(a, "{")) ++depth;
        if (isOp(a, ")") || isOp(a, "]") || isOp(a, "}")) --depth;
        if (depth == 0 && isOp(a, ",")) {
          args.push_back(cur);
          cur.clear();
          continue;
        }
        cur.push_back(a);
      }
      // For example, F() gives one empty argument when F has one parameter, and none when it has
      // no parameters.
      if (close > i + 2 || !d.params.empty()) args.push_back(cur);
      if (args.size() != d.params.size()) {
        m_err.add(file, line, k.col, "wrong number of arguments for " + k.text);
        out.push_back(k);
        continue;
      }
      for (const Tok& b : d.body) {
        size_t p = 0;
        while (p < d.params.size() && !(b.kind == 'w' && d.params[p] == b.text)) ++p;
        if (p == d.params.size()) {
          body.push_back(b);
          continue;
        }
        for (size_t q = 0; q < args[p].size(); ++q) {
          Tok a = args[p][q];
          if (q == 0) a.space = b.space;
          body.push_back(a);
        }
      }
      // This points at the ")" so that the loop's ++i resumes after it.
      i = close - 1;
    } else {
      body = d.body;
    }
    // Once the budget is spent, the input comes back unchanged.
    if (!budget(file, line)) return in;
    active.push_back(k.text);
    Toks sub = expandDefines(body, active, file, line);
    active.pop_back();
    if (!sub.empty()) sub[0].space = k.space;
    // When the limit is reached, the count is set so that the next budget() call fails and
    // reports.
    if (out.size() + sub.size() > kMaxStatementText) {
      budget(file, line);
      m_expansions = kMaxExpansions;
      return in;
    }
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// Defines are expanded first, then #translate rules anywhere, then #command rules on the whole
// statement. A command result is split on ";", and each piece is processed again one level deeper
// and joined with " ; ". With no matching command, the tokens are joined back with normalised
// blanks.
std::string Preprocessor::statement(Toks toks, const std::string& file, int line, int depth) {
  // Too deep a chain of commands is reported as a spent budget, and the statement is returned as
  // it stands.
  if (depth > kMaxCommandDepth) {
    m_expansions = kMaxExpansions;
    budget(file, line);
    return join(toks);
  }
  std::vector<std::string> active;
  if (namesDefine(toks)) toks = expandDefines(toks, active, file, line);
  if (m_budgetReported) return join(toks);
  // #translate rules anywhere in the statement, the last defined first, until none applies.
  // After a replacement the scan goes on where the result begins, so the result is read again.
  size_t from = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t pos = from; pos < toks.size() && !changed; ++pos) {
      const std::vector<size_t>* candidates = rulesFor(m_translateIndex, toks[pos]);
      if (!candidates) continue;
      for (size_t ti2 = candidates->size(); ti2-- > 0;) {
        const Rule& r = m_rules[(*candidates)[ti2]];
        // The key only covers four letters, so candidates that merely share it are skipped here.
        if (!r.firstWord.empty() && (toks[pos].kind != 'w' || !litMatch(r, r.pattern[0].tok, toks[pos]))) continue;
        Values v(r.markers.size());
        size_t ti = pos;
        if (!matchSeq(r, r.pattern, toks, ti, toks.size(), v) || ti == pos) continue;
        std::string res;
        emit(r, r.result, v, -1, res);
        Toks rt;
        TokError e;
        if (!tokenize(res, rt, false, &e)) {
          m_err.add(file, line, toks[pos].col, "the rule's result does not read: " + e.message);
          return join(toks);
        }
        // The result takes the blank of the first token it replaces.
        if (!rt.empty()) rt[0].space = toks[pos].space;
        toks.erase(toks.begin() + static_cast<long>(pos), toks.begin() + static_cast<long>(ti));
        toks.insert(toks.begin() + static_cast<long>(pos), rt.begin(), rt.end());
        if (!budget(file, line) || toks.size() > kMaxStatementText) return join(toks);
        if (namesDefine(toks)) toks = expandDefines(toks, active, file, line);
        // The scan resumes at the result, so a result that starts with its own trigger keeps
        // matching until the budget stops it.
        from = pos;
        changed = true;
        break;
      }
    }
  }
  // #command rules: the whole statement, the last defined first.
  const std::vector<size_t>* candidates = toks.empty() ? nullptr : rulesFor(m_commandIndex, toks[0]);
  for (size_t ci = candidates ? candidates->size() : 0; ci-- > 0;) {
    const Rule& r = m_rules[(*candidates)[ci]];
    if (!r.firstWord.empty() && (toks[0].kind != 'w' || !litMatch(r, r.pattern[0].tok, toks[0]))) continue;
    // NAME(...) is a call, NAME[1] an element, NAME := x an assignment, NAME:msg() a send:
    // never the command NAME (unless its rule says so).
    if (r.pattern.size() > 1 && toks.size() > 1 && toks[0].kind == 'w' && toks[1].kind == 'o' &&
        !(r.pattern[1].kind == 'l' && r.pattern[1].tok.text == toks[1].text)) {
      static const char* const after[] = {":=", "=", "+=", "-=", "*=", "/=", "%=", "^=", "++", "--", "->", ":", "=="};
      bool glued = !toks[1].space && (isOp(toks[1], "(") || isOp(toks[1], "["));
      bool assign = false;
      for (const char* a : after) assign = assign || isOp(toks[1], a);
      if (glued || assign) continue;
    }
    // A one-token pattern matches only a one-token statement.
    if (r.pattern.size() == 1 && toks.size() > 1) continue;
    Values v(r.markers.size());
    size_t ti = 0;
    // The first command, counting from the last defined, that matches the whole statement wins.
    if (!matchSeq(r, r.pattern, toks, ti, toks.size(), v) || ti != toks.size()) continue;
    std::string res;
    emit(r, r.result, v, -1, res);
    Toks rt;
    TokError e;
    if (!tokenize(res, rt, false, &e)) {
      m_err.add(file, line, toks[0].col, "the rule's result does not read: " + e.message);
      return join(toks);
    }
    if (!budget(file, line) || res.size() > kMaxStatementText) return join(toks);
    std::string out;
    size_t b = 0;
    for (size_t k = 0; k <= rt.size(); ++k) {
      if (k < rt.size() && !isOp(rt[k], ";")) continue;
      if (k > b) {
        Toks part(rt.begin() + static_cast<long>(b), rt.begin() + static_cast<long>(k));
        // Each piece starts without a blank, so the pieces join cleanly with " ; ".
        part[0].space = false;
        std::string s = statement(std::move(part), file, line, depth + 1);
        // Once the budget is reported, processing stops, and only this piece is returned.
        if (m_budgetReported) return s;
        if (!s.empty()) {
          if (!out.empty()) out += " ; ";
          out += s;
        }
      }
      b = k + 1;
    }
    return out;
  }
  return join(toks);
}

// A process-wide list that lives until exit and is shared by every call.
std::vector<std::string>& includePaths() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace

void vl_preprocessAddIncludePath(const std::string& dir) { includePaths().push_back(dir); }
const std::vector<std::string>& vl_preprocessIncludePaths() { return includePaths(); }

// With `standard` set, std.ch is loaded first only for its rules and defines. Its output is
// discarded, because the second loadText reassigns `lines`. Lines are joined with '\n', with a
// final newline only when the input ended with one. The result is true only when no diagnostic was
// added.
bool vl_preprocess(const char* text, size_t len, const std::string& path, const VlPreprocessOptions& options,
                   std::string& out, std::vector<VlDiagnostic>& errors) {
  errors.clear();
  Preprocessor pp(options, errors);
  std::vector<std::string> lines;
  if (options.standard) {
    pp.loadText(vl_preprocessBuiltinHeader("std.ch"), "std.ch", lines, 1);
  }
  pp.loadText(std::string(text, len), path, lines, 0);
  out.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || (len > 0 && text[len - 1] == '\n')) out += '\n';
  }
  // Errors in the file itself carry no file name: the caller names it.
  for (VlDiagnostic& d : errors)
    if (d.file == path) d.file.clear();
  // Diagnostics from std.ch and from included files keep their file names.
  return errors.empty();
}
