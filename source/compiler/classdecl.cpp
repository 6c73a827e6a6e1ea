// Class declarations turned into plain xBase; see classdecl.h.
//
// Accepted inside CLASS name [FROM | INHERIT super [, super...]] [STATIC] ... ENDCLASS (or END CLASS):
//   VAR | DATA names [INIT expr] [AS type] [scope] [READONLY | RO] [PERSISTENT | PROPERTY]
//   CLASSVAR | CLASSDATA names [INIT expr] [AS type] [scope] [READONLY] [SHARED]
//   METHOD name[(params)] [CONSTRUCTOR] [scope] [INLINE expr | VIRTUAL | DEFERRED]
//   ACCESS name [scope] [INLINE expr]        ASSIGN name[(param)] [scope] [INLINE expr]
//   MESSAGE name[(params)] METHOD other | INLINE expr | VIRTUAL
//   ON ERROR [METHOD] name        ERROR HANDLER name        DESTRUCTOR name
//   EXPORTED: | EXPORT: | VISIBLE: | PUBLIC: | PROTECTED: | HIDDEN: | PRIVATE:  (default scope)
// and outside it the implementation headers METHOD [FUNCTION | PROCEDURE] name[(params)]
// [CLASS name], ACCESS name [CLASS name], ASSIGN name(param) [CLASS name]. A header without CLASS
// belongs to the last class declared above it.
#include "classdecl.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

// One token of a statement; `up` is what keywords are compared against, so keyword matching
// ignores case, while strings keep their case.
struct Tok {
  std::string up;  // upper-cased text (strings as they are)
  size_t b, e;     // offsets in the statement's code
  int line, col;   // 1-based position in the file
  char kind;       // 'w' word, 's' string, 'n' number, 'p' punctuation
};

// One logical statement: a line plus every following line joined to it by a trailing ';'. blank()
// and header() use first..last to edit all of its physical lines.
struct Stmt {
  std::string code;  // comment-free code of its lines, joined
  std::vector<Tok> toks;
  int first, last;  // 0-based physical lines
};

// A class being declared: `name` keeps its spelling for the generated FUNCTION, `up` is used for
// comparisons and method function names, and `body` gathers the builder lines that run emits
// between New() and Create().
struct ClassDecl {
  std::string name, up;
  std::vector<std::string> supers;
  bool isStatic = false;
  std::string body;  // builder calls
};

// Casts each byte to unsigned char first, because std::toupper has undefined behaviour for
// negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Identifier rules used by both the tokenizer and inlineBlock: a letter or '_' to start, then
// letters, digits or '_'.
bool isIdStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isId(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Rewrites class declarations and method headers in the line copies, collects each class's builder
// calls, and on success emits the edited lines followed by one class function per declared class.
class Rewriter {
 public:
  // Splits the text into lines at once, so run works on lines already blanked of comments; run is
  // meant to be called once, because it appends statements and classes to the members and edits
  // m_lines in place.
  Rewriter(const char* text, size_t len, VlDiagnostics& diag) : m_diag(diag) { splitLines(text, len); }
  bool run(std::string& out);

 private:
  void splitLines(const char* text, size_t len);
  void buildStatements();
  void tokenize(Stmt& s, const std::vector<std::pair<size_t, int>>& segs);
  void error(const Tok& t, const std::string& msg) { m_diag.error(t.line, t.col, msg); }
  void blank(const Stmt& s);
  // The bounds check lets callers probe past the last token; that simply answers false.
  bool isWord(const Stmt& s, size_t i, const char* w) const {
    return i < s.toks.size() && s.toks[i].kind == 'w' && s.toks[i].up == w;
  }
  bool isPunct(const Stmt& s, size_t i, const char* p) const {
    return i < s.toks.size() && s.toks[i].kind == 'p' && s.toks[i].up == p;
  }
  bool assignFollows(const Stmt& s, size_t i) const;
  bool startsClass(const Stmt& s, size_t* at) const;
  // Text of tokens [from, to) as written.
  std::string text(const Stmt& s, size_t from, size_t to) const {
    // Covers the source from the first token's start to the last token's end, so the inner spacing
    // is kept; for example, the tokens of "a  + b" give "a  + b". An empty or out-of-range range
    // gives "".
    if (from >= to || from >= s.toks.size()) return "";
    return s.code.substr(s.toks[from].b, s.toks[to - 1].e - s.toks[from].b);
  }
  size_t skipParens(const Stmt& s, size_t i, std::string* inner) const;
  size_t exprEnd(const Stmt& s, size_t i, const char* const* stops) const;
  int scopeWord(const std::string& w) const;
  void member(ClassDecl& c, const Stmt& s);
  void header(const Stmt& s, size_t kw);
  void bareSuper(const Stmt& s);

  // Referenced, not owned; the diagnostics object must outlive the rewriter.
  VlDiagnostics& m_diag;
  // The output is built from these lines; blank(), header() and bareSuper() change them in place,
  // and the line count never changes, so later diagnostics keep true line numbers.
  std::vector<std::string> m_lines;  // each with its line end
  // Has one entry per entry of m_lines, with the line end stripped; tokens are taken from here, so
  // comment text never forms tokens.
  std::vector<std::string> m_code;   // the code of each line, comments blanked
  std::vector<Stmt> m_stmts;
  std::vector<ClassDecl> m_classes;
  std::vector<std::string> m_declared;  // upper-case names of every class declared in the file
  // Scope bits as scopeWord returns them (1, 4 or 8). Each CLASS resets this to 1, and a section
  // line such as "HIDDEN:" changes it for the members that follow.
  int m_defaultScope = 1;
};

void Rewriter::splitLines(const char* text, size_t len) {
  size_t start = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\n') {
      m_lines.emplace_back(text + start, i + 1 - start);
      start = i + 1;
    }
  }
  // When the text ends with '\n', no empty last line is added.
  if (start < len) m_lines.emplace_back(text + start, len - start);
  // Comments become blanks, so columns stay true.
  bool block = false;
  for (const std::string& l : m_lines) {
    std::string c = l;
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
    // Reset on each line, so an unclosed quote ends at the line end. Comment markers inside quotes
    // are left as they are.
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
        quote = c[i];
      } else if (c[i] == '/' && i + 1 < c.size() && c[i + 1] == '*') {
        block = true;
        c[i] = c[i + 1] = ' ';
        ++i;
      } else if ((c[i] == '/' && i + 1 < c.size() && c[i + 1] == '/') || (c[i] == '&' && i + 1 < c.size() && c[i + 1] == '&')) {
        for (size_t k = i; k < c.size(); ++k) c[k] = ' ';
        break;
      }
    }
    size_t first = c.find_first_not_of(" \t");
    // A line whose first non-blank character is '*' is a whole-line comment.
    if (first != std::string::npos && c[first] == '*') c.assign(c.size(), ' ');
    m_code.push_back(c);
  }
}

// Empty lines become statements with no tokens, which run skips.
void Rewriter::buildStatements() {
  size_t i = 0;
  while (i < m_code.size()) {
    Stmt s;
    s.first = static_cast<int>(i);
    std::vector<std::pair<size_t, int>> segs;  // offset in code -> physical line
    for (;;) {
      std::string c = m_code[i];
      size_t end = c.find_last_not_of(" \t");
      // A ';' on the last line of the text does not continue the statement.
      bool more = end != std::string::npos && c[end] == ';' && i + 1 < m_code.size();
      if (more) c[end] = ' ';
      segs.emplace_back(s.code.size(), static_cast<int>(i));
      s.code += c;
      s.code += ' ';
      if (!more) break;
      ++i;
    }
    s.last = static_cast<int>(i);
    tokenize(s, segs);
    m_stmts.push_back(std::move(s));
    ++i;
  }
}

void Rewriter::tokenize(Stmt& s, const std::vector<std::pair<size_t, int>>& segs) {
  const std::string& c = s.code;
  // Finds the last segment that starts at or before the offset and turns the offset into a 1-based
  // line and a column within that physical line.
  auto where = [&](size_t off, Tok& t) {
    size_t k = 0;
    while (k + 1 < segs.size() && segs[k + 1].first <= off) ++k;
    t.line = segs[k].second + 1;
    t.col = static_cast<int>(off - segs[k].first) + 1;
  };
  size_t i = 0;
  while (i < c.size()) {
    char ch = c[i];
    if (ch == ' ' || ch == '\t' || ch == '\r') {
      ++i;
      continue;
    }
    Tok t;
    t.b = i;
    if (isIdStart(ch)) {
      while (i < c.size() && isId(c[i])) ++i;
      t.kind = 'w';
    } else if (std::isdigit(static_cast<unsigned char>(ch))) {
      while (i < c.size() && (isId(c[i]) || c[i] == '.')) ++i;
      t.kind = 'n';
    } else if (ch == '"' || ch == '\'') {
      size_t close = c.find(ch, i + 1);
      // An unclosed string runs to the end of the statement.
      i = close == std::string::npos ? c.size() : close + 1;
      t.kind = 's';
    } else {
      // Two-character operators are matched first; anything else is one punctuation character, so
      // ":=" is one token while ": =" is two.
      static const char* const two[] = {"::", ":=", "->", "==", "!=", "<>", "<=", ">=", "+=", "-=", "*=", "/=", "++", "--"};
      t.kind = 'p';
      ++i;
      for (const char* op : two)
        if (i < c.size() && c[i - 1] == op[0] && c[i] == op[1]) {
          ++i;
          break;
        }
    }
    t.e = i;
    t.up = t.kind == 's' ? c.substr(t.b, t.e - t.b) : upper(c.substr(t.b, t.e - t.b));
    where(t.b, t);
    s.toks.push_back(std::move(t));
  }
}

// Keeps only each line's end, so the line numbering in the output stays the same; a last line that
// has no newline becomes empty.
void Rewriter::blank(const Stmt& s) {
  for (int l = s.first; l <= s.last; ++l) {
    std::string& line = m_lines[l];
    size_t nl = line.find_first_of("\r\n");
    line = nl == std::string::npos ? "" : line.substr(nl);
  }
}

// Tells a statement that uses a keyword as a variable or function, such as "method := 1",
// "Class(x)" or "access[1]", apart from a declaration: it looks only at the token at index i.
bool Rewriter::assignFollows(const Stmt& s, size_t i) const {
  if (i >= s.toks.size() || s.toks[i].kind != 'p') return false;
  static const char* const ops[] = {":=", "=", "+=", "-=", "*=", "/=", "->", "++", "--", "[", "(", ":", "=="};
  for (const char* op : ops)
    if (s.toks[i].up == op) return true;
  return false;
}

// Accepts an optional CREATE before CLASS and requires a word as the class name. For example,
// "CREATE CLASS Foo" sets *at to 1, so the name is token 2.
bool Rewriter::startsClass(const Stmt& s, size_t* at) const {
  size_t k = isWord(s, 0, "CREATE") ? 1 : 0;
  if (!isWord(s, k, "CLASS") || k + 1 >= s.toks.size() || s.toks[k + 1].kind != 'w' || assignFollows(s, 1)) return false;
  *at = k;
  return true;
}

// Past a parenthesised group starting at i (if any); its inner text goes to *inner.
size_t Rewriter::skipParens(const Stmt& s, size_t i, std::string* inner) const {
  // Returns i unchanged when no '(' is at i. If the ')' is missing, it returns the token count and
  // the inner text runs to the end. For example, "(a, (b))" gives the inner text "a, (b)".
  if (!isPunct(s, i, "(")) return i;
  int depth = 0;
  size_t j = i;
  for (; j < s.toks.size(); ++j) {
    if (isPunct(s, j, "(")) ++depth;
    if (isPunct(s, j, ")") && --depth == 0) break;
  }
  if (inner) *inner = text(s, i + 1, j);
  return j < s.toks.size() ? j + 1 : j;
}

// The first token at bracket depth 0 from i on that is one of the stop words.
size_t Rewriter::exprEnd(const Stmt& s, size_t i, const char* const* stops) const {
  // Only stop words at depth 0 count, so in "INIT Foo(AS) AS NUMERIC" the expression ends at the
  // second AS. When no stop word is found it returns the token count.
  int depth = 0;
  for (; i < s.toks.size(); ++i) {
    const Tok& t = s.toks[i];
    if (t.kind == 'p' && (t.up == "(" || t.up == "[" || t.up == "{")) ++depth;
    if (t.kind == 'p' && (t.up == ")" || t.up == "]" || t.up == "}")) --depth;
    if (depth == 0 && t.kind == 'w')
      for (const char* const* w = stops; *w; ++w)
        if (t.up == *w) return i;
  }
  return i;
}

// Returns bit values that member ORs with the flags 0x10, 0x20 and 0x40; 0 means the word is not a
// scope.
int Rewriter::scopeWord(const std::string& w) const {
  if (w == "EXPORTED" || w == "EXPORT" || w == "VISIBLE" || w == "PUBLIC") return 1;
  if (w == "PROTECTED") return 4;
  if (w == "HIDDEN" || w == "PRIVATE") return 8;
  return 0;
}

// The inline code as a block whose first parameter is the receiver: "::" and SELF name it.
std::string inlineBlock(const std::string& params, const std::string& expr) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < expr.size(); ++i) {
    char c = expr[i];
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      out += c;
    } else if (c == ':' && i + 1 < expr.size() && expr[i + 1] == ':') {
      out += "__o:";
      ++i;
    } else if (isIdStart(c) && (i == 0 || (!isId(expr[i - 1]) && expr[i - 1] != ':'))) {
      size_t j = i;
      while (j < expr.size() && isId(expr[j])) ++j;
      std::string w = expr.substr(i, j - i);
      out += upper(w) == "SELF" ? std::string("__o") : w;
      i = j - 1;
    } else {
      out += c;
    }
  }
  // Blank params leave the receiver as the block's only parameter.
  std::string p = params.find_first_not_of(" \t") == std::string::npos ? "" : ", " + params;
  return "{|__o" + p + "| " + out + " }";
}

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// For example, ("Point", "_x") gives "POINT___X", which is the name of an ASSIGN's function.
std::string methodFunc(const std::string& cls, const std::string& msg) { return upper(cls) + "__" + upper(msg); }

// Turns one statement of a class body into builder calls appended to c.body; on any error it
// returns without adding anything for that statement.
void Rewriter::member(ClassDecl& c, const Stmt& s) {
  const Tok& kw = s.toks[0];
  const std::string& w = kw.up;
  const std::string B = "      s_oVlClass:";
  // Section keyword: "EXPORTED:" and the like.
  if (scopeWord(w) && isPunct(s, 1, ":") && s.toks.size() == 2) {
    m_defaultScope = scopeWord(w);
    return;
  }
  // The INIT expression stops at the first of these words at bracket depth 0.
  static const char* const dataStops[] = {"INIT", "AS", "EXPORTED", "EXPORT", "VISIBLE", "PUBLIC", "PROTECTED", "HIDDEN",
                                          "PRIVATE", "READONLY", "RO", "PERSISTENT", "PROPERTY", "SHARED", nullptr};
  if (w == "VAR" || w == "DATA" || w == "CLASSVAR" || w == "CLASSDATA") {
    bool cls = w == "CLASSVAR" || w == "CLASSDATA";
    std::string names;
    size_t i = 1;
    for (;;) {
      if (i >= s.toks.size() || s.toks[i].kind != 'w') {
        error(i < s.toks.size() ? s.toks[i] : kw, "a variable name is expected after " + w);
        return;
      }
      // Names are upper-cased and quoted, so "VAR a, b" gives "\"A\", \"B\"".
      names += (names.empty() ? "" : ", ") + quote(s.toks[i].up);
      ++i;
      if (!isPunct(s, i, ",")) break;
      ++i;
    }
    std::string init = "NIL", type = "NIL";
    int scope = m_defaultScope, extra = 0;
    bool persistent = false;
    while (i < s.toks.size()) {
      const Tok& t = s.toks[i];
      if (t.kind == 'w' && t.up == "INIT") {
        size_t e = exprEnd(s, i + 1, dataStops);
        // INIT followed directly by a stop word, or by nothing, leaves no expression.
        if (e == i + 1) {
          error(t, "a value is expected after INIT");
          return;
        }
        init = text(s, i + 1, e);
        i = e;
      } else if (t.kind == 'w' && t.up == "AS" && i + 1 < s.toks.size() && s.toks[i + 1].kind == 'w') {
        type = quote(s.toks[i + 1].up);
        i += 2;
        // Only the first word is kept as the type; OF and the word after it are skipped.
        if (isWord(s, i, "OF") && i + 1 < s.toks.size()) i += 2;  // AS ARRAY OF type
      } else if (t.kind == 'w' && scopeWord(t.up)) {
        scope = scopeWord(t.up);
        ++i;
      } else if (t.kind == 'w' && (t.up == "READONLY" || t.up == "RO")) {
        extra |= 0x20;
        ++i;
      } else if (t.kind == 'w' && (t.up == "PERSISTENT" || t.up == "PROPERTY") && !cls) {
        persistent = true;
        ++i;
      } else if (t.kind == 'w' && t.up == "SHARED" && cls) {
        extra |= 0x40;
        ++i;
      } else {
        error(t, "unexpected '" + t.up + "' in " + w);
        return;
      }
    }
    // For example, PROTECTED READONLY gives 4 | 0x20 = 36.
    std::string sc = std::to_string(scope | extra);
    if (cls) c.body += B + "AddMultiClsData(" + type + ", " + init + ", " + sc + ", {" + names + "}, .F.)\n";
    else c.body += B + "AddMultiData(" + type + ", " + init + ", " + sc + ", {" + names + "}, .F., " +
                   (persistent ? ".T." : ".F.") + ")\n";
    return;
  }
  if (w == "METHOD" || w == "ACCESS" || w == "ASSIGN" || w == "MESSAGE") {
    if (s.toks.size() < 2 || s.toks[1].kind != 'w') {
      error(s.toks.size() > 1 ? s.toks[1] : kw, "a message name is expected after " + w);
      return;
    }
    std::string name = s.toks[1].up, params;
    size_t i = skipParens(s, 2, &params);
    // An ASSIGN's message, and so its function name, carries a leading '_'.
    std::string message = w == "ASSIGN" ? "_" + name : name;
    int scope = m_defaultScope, flags = 0;
    bool isVirtual = false;
    std::string impl = methodFunc(c.up, message), inlineCode;
    bool isInline = false;
    while (i < s.toks.size()) {
      const Tok& t = s.toks[i];
      if (t.kind != 'w') {
        error(t, "unexpected '" + t.up + "' in " + w + " " + name);
        return;
      }
      if (t.up == "INLINE") {
        if (i + 1 >= s.toks.size()) {
          error(t, "code is expected after INLINE");
          return;
        }
        // INLINE takes the rest of the statement, so nothing may follow its code.
        inlineCode = text(s, i + 1, s.toks.size());
        isInline = true;
        break;
      }
      if (t.up == "CONSTRUCTOR" && w == "METHOD") {
        flags |= 0x10;
      } else if ((t.up == "VIRTUAL" || t.up == "DEFERRED") && (w == "METHOD" || w == "MESSAGE")) {
        isVirtual = true;
      } else if (scopeWord(t.up)) {
        scope = scopeWord(t.up);
      } else if (t.up == "PERSISTENT" || t.up == "SETGET" || t.up == "EXTERN") {
        // accepted, no effect
      } else if (t.up == "METHOD" && w == "MESSAGE" && i + 1 < s.toks.size() && s.toks[i + 1].kind == 'w') {
        impl = methodFunc(c.up, s.toks[i + 1].up);
        i = skipParens(s, i + 2, nullptr);
        continue;
      } else {
        error(t, "unexpected '" + t.up + "' in " + w + " " + name);
        return;
      }
      ++i;
    }
    // It is also refused when METHOD names the message itself, since impl is then still the
    // default.
    if (w == "MESSAGE" && !isInline && !isVirtual && impl == methodFunc(c.up, message)) {
      error(kw, "MESSAGE " + name + " needs METHOD, INLINE or VIRTUAL");
      return;
    }
    // For example, an exported CONSTRUCTOR gives 1 | 0x10 = 17.
    std::string sc = std::to_string(scope | flags);
    if (isInline) c.body += B + "AddInline(" + quote(message) + ", " + inlineBlock(params, inlineCode) + ", " + sc + ")\n";
    else if (isVirtual) c.body += B + "AddVirtual(" + quote(message) + ")\n";
    else c.body += B + "AddMethod(" + quote(message) + ", @" + impl + "(), " + sc + ")\n";
    return;
  }
  // The method name comes after ON ERROR, after ERROR HANDLER, or directly after DESTRUCTOR, with
  // an optional METHOD word and parameter list in front of or after it.
  if ((w == "ON" && isWord(s, 1, "ERROR")) || (w == "ERROR" && isWord(s, 1, "HANDLER")) || w == "DESTRUCTOR") {
    size_t i = w == "DESTRUCTOR" ? 1 : 2;
    if (isWord(s, i, "METHOD")) ++i;
    if (i >= s.toks.size() || s.toks[i].kind != 'w') {
      error(i < s.toks.size() ? s.toks[i] : kw, "a method name is expected");
      return;
    }
    std::string impl = methodFunc(c.up, s.toks[i].up);
    size_t e = skipParens(s, i + 1, nullptr);
    if (e < s.toks.size()) {
      error(s.toks[e], "unexpected '" + s.toks[e].up + "'");
      return;
    }
    c.body += B + (w == "DESTRUCTOR" ? "SetDestructor(@" : "SetOnError(@") + impl + "())\n";
    // The method keeps its own name too, so a subclass's destructor can call it (::Super:Name()).
    c.body += B + "AddMethod(" + quote(s.toks[i].up) + ", @" + impl + "(), " + std::to_string(m_defaultScope) + ")\n";
    return;
  }
  error(kw, "unexpected '" + (kw.kind == 's' ? kw.up : kw.up) + "' in the declaration of class " + c.name);
}

// METHOD [FUNCTION | PROCEDURE] name[(params)] [CLASS cls], ACCESS, ASSIGN: a function header.
void Rewriter::header(const Stmt& s, size_t kw) {
  const std::string& w = s.toks[kw].up;
  size_t i = kw + 1;
  if (w == "METHOD" && (isWord(s, i, "FUNCTION") || isWord(s, i, "PROCEDURE"))) ++i;
  if (i >= s.toks.size() || s.toks[i].kind != 'w') {
    error(s.toks[kw], "a method name is expected after " + w);
    blank(s);
    return;
  }
  std::string name = s.toks[i].up, params;
  size_t j = skipParens(s, i + 1, &params);
  std::string cls;
  if (isWord(s, j, "CLASS") && j + 1 < s.toks.size() && s.toks[j + 1].kind == 'w') {
    cls = s.toks[j + 1].up;
    j += 2;
  } else if (!m_classes.empty()) {
    cls = m_classes.back().up;
  } else {
    error(s.toks[kw], w + " " + name + " belongs to no class: CLASS name is missing");
    blank(s);
    return;
  }
  if (j < s.toks.size()) {
    error(s.toks[j], "unexpected '" + s.toks[j].up + "' after " + w + " " + name);
    blank(s);
    return;
  }
  std::string fn = methodFunc(cls, w == "ASSIGN" ? "_" + name : name);
  if (fn.size() > 63) {
    error(s.toks[i], "the method name " + cls + ":" + name + " is too long");
    blank(s);
    return;
  }
  // The function is STATIC when its class is declared anywhere in this file (m_declared is filled
  // before the rewriting pass) and public otherwise.
  bool here = false;
  for (const std::string& d : m_declared) here = here || d == cls;
  // For example, "METHOD Move(dx) CLASS Point", with Point declared here, gives "STATIC FUNCTION
  // POINT__MOVE(dx)".
  std::string line = std::string(here ? "STATIC " : "") + "FUNCTION " + fn + "(" + params + ")";
  std::string& first = m_lines[s.first];
  size_t nl = first.find_first_of("\r\n");
  std::string end = nl == std::string::npos ? "" : first.substr(nl);
  // Blanks every line of the statement, then puts the new header on its first line with that
  // line's original line end, so continuation lines stay empty and the line count is unchanged.
  blank(s);
  m_lines[s.first] = line + end;
}

// In a method's code a bare "Super:" (Super:New(), not ::Super:New()) sends to the object as its
// super class, as ::Super: does: "::" is written in front of it. A "Super" after ":", "::" or
// "->" is a message or a field of that name and stays.
void Rewriter::bareSuper(const Stmt& s) {
  // Works from the last token back, so inserting "::" into a line never moves the columns of
  // tokens that are still to be handled on that line.
  for (size_t k = s.toks.size(); k-- > 0;) {
    const Tok& t = s.toks[k];
    if (t.kind != 'w' || t.up != "SUPER" || !isPunct(s, k + 1, ":")) continue;
    if (k > 0 && (isPunct(s, k - 1, ":") || isPunct(s, k - 1, "::") || isPunct(s, k - 1, "->"))) continue;
    std::string& line = m_lines[static_cast<size_t>(t.line - 1)];
    size_t at = static_cast<size_t>(t.col - 1);
    if (at <= line.size()) line.insert(at, "::");
  }
}

bool Rewriter::run(std::string& out) {
  // The first pass collects every declared class name, so header() can tell local classes even
  // when a method comes before its class.
  buildStatements();
  size_t at;
  for (const Stmt& s : m_stmts)
    if (startsClass(s, &at)) m_declared.push_back(s.toks[at + 1].up);
  // Stays false when nothing was rewritten; run then returns false and leaves out untouched.
  bool any = !m_declared.empty();
  ClassDecl* open = nullptr;
  const Stmt* openAt = nullptr;
  bool inMethod = false;  // between a method's header and the next function, procedure or class
  for (const Stmt& s : m_stmts) {
    if (s.toks.empty()) continue;
    const Tok& t0 = s.toks[0];
    const bool classStarts = startsClass(s, &at);
    // STATIC, INIT or EXIT in front of FUNCTION or PROCEDURE also ends a method's body.
    size_t f = isWord(s, 0, "STATIC") || isWord(s, 0, "INIT") || isWord(s, 0, "EXIT") ? 1 : 0;
    if (isWord(s, f, "FUNCTION") || isWord(s, f, "PROCEDURE") || classStarts) inMethod = false;
    else if (inMethod) bareSuper(s);
    if (open) {
      // Every statement inside a class body is removed from the lines, ENDCLASS included; its
      // effect survives only in the class's builder calls.
      blank(s);
      if (isWord(s, 0, "ENDCLASS") || (isWord(s, 0, "END") && isWord(s, 1, "CLASS"))) {
        open = nullptr;
        continue;
      }
      // A new CLASS closes the unterminated one with an error, then falls through and opens the
      // new class.
      if (classStarts) {
        error(t0, "CLASS " + open->name + " has no ENDCLASS before this CLASS");
        open = nullptr;
      } else {
        member(*open, s);
        continue;
      }
    }
    if (classStarts) {
      blank(s);
      ClassDecl c;
      c.name = s.code.substr(s.toks[at + 1].b, s.toks[at + 1].e - s.toks[at + 1].b);
      c.up = s.toks[at + 1].up;
      for (const ClassDecl& d : m_classes)
        if (d.up == c.up) error(s.toks[at + 1], "class " + c.name + " is declared twice");
      size_t i = at + 2;
      if (isWord(s, i, "FROM") || isWord(s, i, "INHERIT")) {
        ++i;
        for (;;) {
          if (i >= s.toks.size() || s.toks[i].kind != 'w') {
            // When the list runs past the end, the error points at the last token.
            error(i < s.toks.size() ? s.toks[i] : s.toks[i - 1], "a super class name is expected");
            break;
          }
          c.supers.push_back(s.toks[i].up);
          ++i;
          if (!isPunct(s, i, ",")) break;
          ++i;
        }
      }
      if (isWord(s, i, "STATIC")) {
        c.isStatic = true;
        ++i;
      }
      if (i < s.toks.size()) error(s.toks[i], "unexpected '" + s.toks[i].up + "' in CLASS " + c.name);
      m_defaultScope = 1;
      m_classes.push_back(std::move(c));
      // Points into m_classes; it is always null when the next class is pushed, because a push may
      // move the vector's elements.
      open = &m_classes.back();
      openAt = &s;
      continue;
    }
    // A header outside a class body, unless the word is used as a variable or called as a
    // function.
    if ((isWord(s, 0, "METHOD") || isWord(s, 0, "ACCESS") || isWord(s, 0, "ASSIGN")) && s.toks.size() >= 2 &&
        s.toks[1].kind == 'w' && !assignFollows(s, 1)) {
      any = true;
      header(s, 0);
      inMethod = true;
      continue;
    }
    if (isWord(s, 0, "ENDCLASS") && s.toks.size() == 1) {
      any = true;
      error(t0, "ENDCLASS without CLASS");
      blank(s);
    }
  }
  // An unterminated class is reported but still emitted.
  if (open && openAt) error(openAt->toks[0], "CLASS " + open->name + " has no ENDCLASS");
  if (!any) return false;
  out.clear();
  for (const std::string& l : m_lines) out += l;
  // Makes sure the generated functions start on a line of their own.
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (const ClassDecl& c : m_classes) {
    std::string supers;
    for (const std::string& s : c.supers) supers += (supers.empty() ? "" : ", ") + quote(s);
    // Each class function builds its class object once, on its first call, keeps it in a STATIC,
    // and returns a new instance built with the call's parameters.
    out += std::string(c.isStatic ? "STATIC " : "") + "FUNCTION " + c.name + "()\n";
    out += "   STATIC s_oVlClass\n";
    out += "   IF s_oVlClass == NIL\n";
    out += "      s_oVlClass := VLCLASS():New(" + quote(c.name) + ", __CLS_PARAM(" + supers + "))\n";
    out += c.body;
    out += "      s_oVlClass:Create()\n";
    out += "      __CLSSETMODULE(s_oVlClass:hClass)\n";
    out += "   ENDIF\n";
    out += "   RETURN __VLCLSINSTANCE(s_oVlClass, VL_APARAMS())\n";
  }
  return true;
}

}  // namespace

// Whether the text holds, in any case and anywhere (comments and strings too), a word that can
// start a declaration: CLASS (and ENDCLASS), METHOD, ACCESS or ASSIGN. Most programs declare no
// class, and the rewriter's statement pass is too dear to run for nothing.
static bool mayDeclare(const char* text, size_t len) {
  auto at = [&](size_t i, const char* w) {
    size_t n = std::strlen(w);
    if (i + n > len) return false;
    for (size_t k = 0; k < n; ++k)
      if ((text[i + k] | 0x20) != w[k]) return false;
    return true;
  };
  for (size_t i = 0; i < len; ++i) {
    switch (text[i] | 0x20) {
      case 'c':
        if (at(i, "class")) return true;
        break;
      case 'm':
        if (at(i, "method")) return true;
        break;
      case 'a':
        if (at(i, "access") || at(i, "assign")) return true;
        break;
      default: break;
    }
  }
  return false;
}

// Returns false, leaving out unchanged, when no declaring word appears at all; otherwise it
// returns whether the rewrite produced output.
bool vl_classRewrite(const char* text, size_t len, std::string& out, VlDiagnostics& diag) {
  if (!mayDeclare(text, len)) return false;
  Rewriter r(text, len, diag);
  return r.run(out);
}
