// The preprocessor: rule markers and clauses as a table of (rules, input, expected output),
// defines, conditional compilation, includes and their search order, errors with their place,
// line numbers kept, and expansions that would never end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/preproc.h"
#include "process.h"

namespace {

// Blanks matter only between two name or number characters: "QOut( a )" and "QOut(a)" are the
// same code, "a b" and "ab" are not.
std::string squeeze(const std::string& s) {
  // Builds a form of the text in which blanks don't count, so expected and actual expansions can
  // be compared. For example, "QOut( a )" gives "QOut(a)", while "a b" stays "a b" and does not
  // become "ab".
  std::string out;
  // Holds the quote character of the string being copied, or 0 outside any string. Only '"' and
  // '\'' open a string here, and everything up to the same character is copied as it stands,
  // blanks included.
  char quote = 0;
  bool pendingSpace = false;
  // Counts '.' as a word character, so logical literals and operators such as ".T. .OR. .F." keep
  // their separating blanks. The cast to unsigned char keeps std::isalnum defined for bytes above
  // 127.
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
  for (char c : s) {
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    // A run of blanks or tabs is only remembered here; whether it becomes one space is decided
    // when the next visible character arrives.
    if (c == ' ' || c == '\t') {
      pendingSpace = true;
      continue;
    }
    // Emits a single space only when both neighbours are word characters. Leading blanks are
    // dropped because out is still empty, and blanks at the end are dropped because nothing
    // follows them.
    if (pendingSpace && !out.empty() && word(out.back()) && word(c)) out += ' ';
    pendingSpace = false;
    // The opening quote is recorded before it is appended. The string is then closed by the next
    // occurrence of the same character, so a "'" inside "..." does not end it.
    if (c == '"' || c == '\'') quote = c;
    out += c;
  }
  return out;
}

// Collects what one preprocessor run returns: whether it succeeded, the output text, and every
// diagnostic.
struct Result {
  bool ok;
  std::string text;
  std::vector<VlDiagnostic> errors;
  // Formats all the diagnostics under the name "t.prg", whatever path the run used. Diagnostics
  // from included files still show their own file; the Includes test expects this.
  std::string errorText() const { return vl_compileFormatErrors("t.prg", errors); }
};

// Runs the preprocessor on src. standard turns on the built-in commands, includes are the -I
// folders, and path names the source file for include lookups and error locations.
Result run(const std::string& src, bool standard = false, std::vector<std::string> includes = {},
           const std::string& path = "t.prg", std::string* sink = nullptr) {
  Result r;
  VlPreprocessOptions o;
  o.standard = standard;
  o.includePaths = std::move(includes);
  std::string out;
  // #stdout output goes to the caller's sink when one is given. Otherwise it goes to a local
  // string that is discarded when run returns.
  o.stdoutSink = sink ? sink : &out;
  // vl_preprocess reports success and fills r.text and r.errors. The tests read the errors even
  // when ok is false.
  r.ok = vl_preprocess(src.data(), src.size(), path, o, r.text, r.errors);
  return r;
}

// The last line of the output that holds code.
std::string lastCode(const std::string& text) {
  std::string last, line;
  // Runs to i == size, so a final line without a newline is still checked.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      // A line of only blanks or tabs never replaces last. For "x\n\n  \n" the result is "x".
      if (line.find_first_not_of(" \t") != std::string::npos) last = line;
      line.clear();
    } else {
      line += text[i];
    }
  }
  return last;
}

// One table entry. what labels failures, rules are the directive lines placed before input, and
// expected is compared with the last code line after both sides are squeezed.
struct RuleCase {
  const char* what;
  const char* rules;
  const char* input;
  const char* expected;
};

// Each entry is preprocessed on its own, with the standard commands off, so only the entry's own
// rules and defines apply. For example, "USEIT x" against "[ALIAS <b>] [<n:NEW>]" fills an absent
// marker with nothing and <.n.> with .F., which gives "U(x, , .F.)".
const RuleCase kRuleCases[] = {
    {"regular marker", "#command SHOW <x> => QOut( <x> )", "SHOW a + 1", "QOut(a + 1)"},
    {"regular marker ends where two operands meet", "#command SHOW <x> TO <y> => <y> := <x>",
     "SHOW f(1)[2] * -3 TO n", "n := f(1)[2] * -3"},
    {"list marker", "#command SHOWALL <x,...> => QOut( <x> )", "SHOWALL a, b+1, \"c\"", "QOut(a,b+1,\"c\")"},
    {"restricted marker", "#command SW <x:ON,OFF> => Sw( <(x)> )", "SW on", "Sw(\"on\")"},
    {"restricted marker refuses other words", "#command SW <x:ON,OFF> => Sw( <(x)> )", "SW maybe", "SW maybe"},
    {"restricted macro", "#command SW <x:ON,OFF,&> => Sw( <(x)> )", "SW &cState", "Sw(cState)"},
    {"wild marker and dumb stringify", "#command LOGIT <*x*> => Log( #<x> )", "LOGIT hello world, 42",
     "Log(\"hello world, 42\")"},
    {"dumb stringify of nothing", "#command LOGIT [<*x*>] => Log( #<x> )", "LOGIT", "Log(\"\")"},
    {"extended marker: file name", "#command OPEN <(f)> => Open( <(f)> )", "OPEN data/cust.dbf",
     "Open(\"data/cust.dbf\")"},
    {"extended marker: parenthesised", "#command OPEN <(f)> => Open( <(f)> )", "OPEN (cName + \".dbf\")",
     "Open((cName + \".dbf\"))"},
    {"extended marker: macro", "#command OPEN <(f)> => Open( <(f)> )", "OPEN &cFile", "Open(cFile)"},
    {"extended marker: string", "#command OPEN <(f)> => Open( <(f)> )", "OPEN 'a b.dbf'", "Open('a b.dbf')"},
    {"optional clauses in any order", "#command USEIT <a> [ALIAS <b>] [<n:NEW>] => U( <a>, <b>, <.n.> )",
     "USEIT x NEW ALIAS y", "U(x, y, .T.)"},
    {"optional clauses absent", "#command USEIT <a> [ALIAS <b>] [<n:NEW>] => U( <a>, <b>, <.n.> )", "USEIT x",
     "U(x, , .F.)"},
    {"nested optional clause repeated", "#command IDX [TO <a> [, <b>]] => L( <a> ) [; A( <b> )]", "IDX TO x, y, z",
     "L(x) ; A(y) ; A(z)"},
    {"result clause per match, single values repeat",
     "#command PUT <a> [, <b>] IN <t> => S( <t>, <a> ) [; S( <t>, <b> )]", "PUT 1, 2, 3 IN q",
     "S(q, 1) ; S(q, 2) ; S(q, 3)"},
    {"normal stringify of a list", "#command F <x,...> => G( {<\"x\">} )", "F a, b + 1", "G({\"a\",\"b + 1\"})"},
    {"normal stringify of nothing", "#command F [<x,...>] => G( {<\"x\">} )", "F", "G({})"},
    {"normal stringify picks a quote", "#command Q <x> => S( <\"x\"> )", "Q 'a\"b'", "S(['a\"b'])"},
    {"blockify", "#command B <x> => E( <{x}> )", "B a + 1", "E({|| a + 1})"},
    {"blockify keeps a block", "#command B <x> => E( <{x}> )", "B {|| 1 }", "E({|| 1 })"},
    {"blockify of nothing", "#command B [<x>] => E( <{x}> )", "B", "E()"},
    {"smart stringify of a name", "#command S <x> => T( <(x)> )", "S abc", "T(\"abc\")"},
    {"four-letter abbreviation", "#command DISPLAYIT <x> => D( <x> )", "disp y", "D(y)"},
    {"three letters are not enough", "#command DISPLAYIT <x> => D( <x> )", "DIS y", "DIS y"},
    {"#xcommand takes no abbreviation", "#xcommand DISPLAYIT <x> => D( <x> )", "DISP y", "DISP y"},
    {"#ycommand is case-sensitive", "#ycommand Show <x> => D( <x> )", "SHOW y", "SHOW y"},
    {"a command is the whole statement", "#command SHOW <x> => QOut( <x> )", "x := SHOW", "x := SHOW"},
    {"NAME( is a call, not the command", "#command LISTIT [<x,...>] => L( <x> )", "listit(a)", "listit(a)"},
    {"translate anywhere", "#translate DOUBLE(<x>) => (2 * <x>)", "y := DOUBLE(3) + DOUBLE(n)",
     "y := (2 * 3) + (2 * n)"},
    {"a rule expands into another rule", "#command A1 <x> => A2 <x> + 1\n#command A2 <x> => Q( <x> )", "A1 7",
     "Q(7 + 1)"},
    {"a clause that begins with a marker matches once", "#command SHOWIT [<x,...>] => S( <x> )", "SHOWIT a b",
     "SHOWIT a b"},
    {"IN and | are operators", "#command SHOWIT [<x,...>] => S( <x> )", "SHOWIT \"a\" IN c, n | 1",
     "S(\"a\" IN c,n | 1)"},
    {"a macro glued to a name is one name", "#command SHOWIT [<x,...>] => S( <x> )", "SHOWIT n&cF., &cF.x",
     "S(n&cF.,&cF.x)"},
    {"later rules first", "#command GO <x> => G( <x> )\n#command GO TOP => T()", "GO TOP", "T()"},
    {"several statements on a line", "#command SK => DbSkip( 1 )", "SK ; x := 1 ; SK", "DbSkip(1) ; x := 1 ; DbSkip(1)"},
    {"result with several statements", "#command TWO => a() ; b()", "TWO", "a() ; b()"},
    {"escaped bracket is a literal", "#command ARR <x> => a\\[ <x> \\]", "ARR 3", "a[ 3 ]"},
    {"object-like define", "#define N 10", "x := N * 2", "x := 10 * 2"},
    {"define with parameters", "#define N 10\n#define SQ(a) ((a) * (a))", "x := SQ(N + 1)",
     "x := ((10 + 1) * (10 + 1))"},
    {"define names are case-sensitive", "#define N 10", "x := n", "x := n"},
    {"a define that names itself expands once", "#define X X + 1", "y := X", "y := X + 1"},
    {"two defines that name each other", "#define A B\n#define B A", "y := A", "y := A"},
    {"defines and rules together", "#define WHO \"me\"\n#command HI => QOut( WHO )", "HI", "QOut(\"me\")"},
    {"undef", "#define N 10\n#undef N", "x := N", "x := N"},
    {"a field name after -> is no define", "#define NAME 1", "x := cust->NAME", "x := cust->NAME"},
};

}  // namespace

// Runs every rule case and reports each failure separately. EXPECT does not stop the loop, and
// every message carries the case's label.
TEST(Preprocessor, RuleTable) {
  for (const RuleCase& c : kRuleCases) {
    // Rules come first, each on its own line, so they are defined before the input line is read.
    // The trailing newline ends the input statement.
    std::string src = std::string(c.rules) + "\n" + c.input + "\n";
    Result r = run(src);
    EXPECT_TRUE(r.ok) << c.what << ": " << r.errorText();
    // Prints the unsqueezed last line on failure, so spacing problems can be seen.
    EXPECT_EQ(squeeze(lastCode(r.text)), squeeze(c.expected)) << c.what << "\n  got: " << lastCode(r.text);
  }
}

// The standard commands as programs write them.
TEST(Preprocessor, StandardCommands) {
  // These cases have no rules of their own. Each input is expanded only by the built-in command
  // set. The expected texts fix the exact argument order and placeholder commas of each standard
  // expansion.
  const RuleCase cases[] = {
      {"USE ... INDEX ... NEW", "", "USE cust INDEX custname, custcity NEW",
       "DbUseArea(.T., , \"cust\", , IIf(.F. .OR. .F., !.F., NIL), .F.) ; OrdListAdd(\"custname\") ; "
       "OrdListAdd(\"custcity\")"},
      {"USE ... ALIAS SHARED", "", "USE (cFile) ALIAS c SHARED VIA \"DBFNTX\"",
       "DbUseArea(.F., \"DBFNTX\", (cFile), \"c\", IIf(.T. .OR. .F., !.F., NIL), .F.)"},
      {"USE alone", "", "USE", "DbCloseArea()"},
      {"REPLACE one field", "", "REPLACE name WITH \"x\"", "FIELD->name := \"x\""},
      {"REPLACE with an alias", "", "REPLACE cust->name WITH \"x\"", "cust->name := \"x\""},
      {"REPLACE ... FOR", "", "REPLACE a WITH 1, b WITH b + 1 FOR c > 2",
       "DbEval({|| FIELD->a := 1, FIELD->b := b + 1}, {|| c > 2}, , , , .F.)"},
      {"REPLACE ALL", "", "REPL ALL a WITH 0", "DbEval({|| FIELD->a := 0}, , , , , .F.)"},
      {"INDEX ON ... TO", "", "INDEX ON UPPER(name) TO custname",
       "OrdSetCondition(, , , , , , NIL, , , , , NIL, ) ; OrdCreate(\"custname\", , \"UPPER(name)\", {|| UPPER(name)}, )"},
      {"INDEX ON ... FOR UNIQUE DESCENDING", "", "INDEX ON id TO ids FOR !DELETED() UNIQUE DESCENDING",
       "OrdSetCondition(\"!DELETED()\", {|| !DELETED()}, , , , , NIL, , , , .T., NIL, ) ; "
       "OrdCreate(\"ids\", , \"id\", {|| id}, .T.)"},
      {"SEEK", "", "SEEK \"Smith\"", "DbSeek(\"Smith\", IIf(.F., .T., NIL), IIf(.F., .T., NIL))"},
      {"SET DELETED ON", "", "SET DELETED ON", "Set(11, \"ON\")"},
      {"SET DELETED abbreviated", "", "SET DELE OFF", "Set(11, \"OFF\")"},
      {"SET DECIMALS TO", "", "SET DECIMALS TO 4", "Set(3, 4)"},
      {"SET COLOR TO", "", "SET COLOR TO W+/B, N/W", "SetColor(\"W+/B, N/W\")"},
      {"SET FILTER TO", "", "SET FILTER TO age > 30", "DbSetFilter({|| age > 30}, \"age > 30\")"},
      {"SET INDEX TO", "", "SET INDEX TO a, b", "IIf(.F., NIL, OrdListClear()) ; OrdListAdd(\"a\") ; OrdListAdd(\"b\")"},
      {"COPY TO ... DELIMITED", "", "COPY TO out FIELDS name, city DELIMITED",
       "IIf(.F., __DbDelimWith(.T., , \"out\", {\"name\",\"city\"}, , , , , .F.), "
       "__DbCopy(\"out\", {\"name\",\"city\"}, , , , , .F., IIf(.F., \"SDF\", IIf(.T., \"DELIM\", ))))"},
      {"APPEND FROM ... SDF", "", "APPEND FROM in.txt SDF",
       "IIf(.F., __DbDelimWith(.F., , \"in.txt\", {}, , , , , .F.), "
       "__DbApp(\"in.txt\", {}, , , , , .F., IIf(.T., \"SDF\", IIf(.F., \"DELIM\", ))))"},
      {"COPY TO ... DELIMITED WITH BLANK", "", "COPY TO out DELIMITED WITH BLANK FOR x > 1",
       "IIf(.T., __DbDelimWith(.T., \"BLANK\", \"out\", {}, {|| x > 1}, , , , .F.), "
       "__DbCopy(\"out\", {}, {|| x > 1}, , , , .F., IIf(.F., \"SDF\", IIf(.F., \"DELIM\", ))))"},
      {"APPEND FROM ... DELIMITED WITH a string", "", "APPEND FROM in.txt DELIMITED WITH \"|\"",
       "IIf(.T., __DbDelimWith(.F., \"|\", \"in.txt\", {}, , , , , .F.), "
       "__DbApp(\"in.txt\", {}, , , , , .F., IIf(.F., \"SDF\", IIf(.F., \"DELIM\", ))))"},
      {"SORT TO ... ON with options", "", "SORT TO s ON name /D, p->age/C FOR age > 3 NEXT 4",
       "__DbSort(\"s\", {\"name /D\", \"p->age/C\"}, {|| age > 3}, , 4, , .F.)"},
      {"SORT ON ... TO", "", "SORT ON name TO s REST", "__DbSort(\"s\", {\"name\"}, , , , , .T.)"},
      {"TOTAL ON ... FIELDS", "", "TOTAL ON city TO t FIELDS age, qty WHILE x",
       "__DbTotal(\"t\", {|| city}, {\"age\", \"qty\"}, , {|| x}, , , .F.)"},
      {"RELEASE names", "", "RELEASE a, b", "__MvXRelease(\"a\", \"b\")"},
      {"RELEASE ALL", "", "RELEASE ALL", "__MvRelease(\"*\", .T.)"},
      {"RELEASE ALL LIKE", "", "RELEASE ALL LIKE a*", "__MvRelease(\"a*\", .T.)"},
      {"RELEASE ALL EXCEPT", "", "RELE ALL EXCEPT ?b*", "__MvRelease(\"?b*\", .F.)"},
      {"RUN keeps the command line", "", "RUN ls -l \"x y\" > o.txt", "__Run('ls -l \"x y\" > o.txt')"},
      {"! is RUN", "", "! ls", "__Run(\"ls\")"},
      {"RUN ( expression )", "", "RUN (cCmd)", "__Run(cCmd)"},
      {"a ; between characters belongs to a path list", "", "SET PATH TO /tmp;/usr", "Set(6, \"/tmp;/usr\")"},
      {"and to a command line", "", "RUN ls;pwd", "__Run(\"ls;pwd\")"},
      {"a ; before a blank ends the statement", "", "SET PATH TO /var; x := 1", "Set(6, \"/var\"); x := 1"},
      {"so does any ; outside such a command", "", "x := 1;y := 2", "x := 1;y := 2"},
      {"COUNT TO ... FOR", "", "COUNT TO n FOR age > 30",
       "n := 0 ; DbEval({|| n := n + 1}, {|| age > 30}, , , , .F.)"},
      {"SUM two values", "", "SUM a, b TO x, y", "x := y := 0 ; DbEval({|| x := x + a, y := y + b}, , , , , .F.)"},
      {"LOCATE", "", "LOCATE FOR name = \"B\"", "__DbLocate({|| name = \"B\"}, , , , .F.)"},
      {"LIST OFF", "", "LIST name OFF", "__DbList(.T., {{|| name}}, .T., , , , , .F.)"},
      {"GO TOP", "", "GO TOP", "DbGoTop()"},
      {"GOTO n", "", "GOTO 5", "DbGoto(5)"},
      {"SKIP n", "", "SKIP -1", "DbSkip(-1)"},
      {"STORE", "", "STORE 0 TO a, b", "a := b := 0"},
      {"@ SAY", "", "@ 2, 4 SAY \"Name\"", "DevPos(2, 4) ; DevOut(\"Name\")"},
      {"@ GET", "", "@ 3, 4 GET cName PICTURE \"@!\"",
       "SetPos(3, 4) ; AAdd(GetList, __Get({|_1| IIf(PCount() == 0, cName, cName := _1)}, \"cName\", \"@!\", , ))"},
      {"READ", "", "READ", "ReadModal(GetList) ; GetList := {}"},
      {"a usual name of a function is a name of the run-time, not a rule", "", "x := FieldGet(1)", "x := FieldGet(1)"},
      {"a variable named like a command", "", "count := count + 1", "count := count + 1"},
      {"a call named like a command", "", "Skip(2)", "Skip(2)"},
      {"an assignment to a variable named like a command", "", "find := \"x\"", "find := \"x\""},
      {"an element of an array named like a command", "", "list[1] := 5", "list[1] := 5"},
      {"a send to an object named like a command", "", "list:add(1)", "list:add(1)"},
  };
  for (const RuleCase& c : cases) {
    // Passes standard = true so the built-in commands are loaded. With it false, each input would
    // come back unchanged.
    Result r = run(std::string(c.input) + "\n", true);
    EXPECT_TRUE(r.ok) << c.what << ": " << r.errorText();
    EXPECT_EQ(squeeze(lastCode(r.text)), squeeze(c.expected)) << c.what << "\n  got: " << lastCode(r.text);
  }
}

// Each source must leave exactly the chosen branch as its last code line. The comparison is exact,
// without squeeze.
TEST(Preprocessor, Conditionals) {
  struct Case {
    const char* src;
    const char* expected;
  } cases[] = {
      {"#define A\n#ifdef A\nyes()\n#else\nno()\n#endif\n", "yes()"},
      {"#ifdef A\nyes()\n#else\nno()\n#endif\n", "no()"},
      {"#ifndef A\nyes()\n#endif\n", "yes()"},
      {"#define V 3\n#if V * 2 == 6 .AND. defined(V)\nyes()\n#endif\n", "yes()"},
      {"#define V 3\n#if V > 5\na()\n#elif V > 2\nb()\n#else\nc()\n#endif\n", "b()"},
      {"#if 0\n#if 1\na()\n#else\nb()\n#endif\n#else\nc()\n#endif\n", "c()"},
      {"#if !defined(X) .AND. (1 + 2) * 3 = 9\nyes()\n#endif\n", "yes()"},
      {"#if 0\n#error not reached\n#command X => y()\n#endif\nX\n", "X"},
  };
  // The last case shows that inside a false #if, neither #error nor #command takes effect. The run
  // succeeds and X is left as it is.
  for (const Case& c : cases) {
    Result r = run(c.src);
    EXPECT_TRUE(r.ok) << c.src << r.errorText();
    EXPECT_EQ(lastCode(r.text), c.expected) << c.src;
  }
}

// Errors name the file, line and column of the faulty line.
TEST(Preprocessor, Errors) {
  // Each source must fail. Only the first diagnostic is checked, formatted as file:line:column:
  // message.
  struct Case {
    const char* src;
    // Columns point at the faulty spot. In "  #error", the '#' is column 3 and the name is column
    // 4. In "#command X <a> => Y( <b> )", the marker <b> starts at column 22, and an unclosed '['
    // in "#command X [<a>" is column 12.
    const char* expected;  // first error as formatted
  } cases[] = {
      {"x := 1\n  #error stop here\n", "t.prg:2:4: #error stop here\n"},
      {"#if 1\nx()\n", "t.prg:2:1: #if without #endif\n"},
      {"#endif\n", "t.prg:1:2: #ENDIF without #if\n"},
      {"#if 1 /\n#endif\n", "t.prg:1:1: bad #if expression\n"},
      {"#if 1 / 0\n#endif\n", "t.prg:1:1: division by zero in #if\n"},
      {"#include \"no_such_file.ch\"\n", "t.prg:1:1: cannot find the include file no_such_file.ch\n"},
      {"#frobnicate\n", "t.prg:1:2: unknown directive #FROBNICATE\n"},
      {"#command X <a> => Y( <b> )\n", "t.prg:1:22: marker <b> is not in the pattern\n"},
      {"#command X [<a> => Y()\n", "t.prg:1:12: unclosed [ in rule\n"},
      {"#command X\n", "t.prg:1:1: #COMMAND needs a pattern, => and a result\n"},
      {"#define F(a, b) a + b\nx := F(1)\n", "t.prg:2:6: wrong number of arguments for F\n"},
      {"#define S \"open\n", "t.prg:1:11: unterminated string\n"},
      {"x := 1\n  /* never closed\n", "t.prg:2:3: unterminated comment\n"},
      {"x := 1\n  TEXT\nno end\n", "t.prg:2:1: TEXT without ENDTEXT\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.src);
    EXPECT_FALSE(r.ok) << c.src;
    // ASSERT ends the whole test here if there are no errors, so r.errors[0] is never read from an
    // empty vector. The remaining cases are then skipped.
    ASSERT_FALSE(r.errors.empty()) << c.src;
    EXPECT_EQ(vl_compileFormatErrors("t.prg", {r.errors[0]}), c.expected) << c.src;
  }
}

// A rule or define that expands forever is an error, not a hang.
TEST(Preprocessor, EndlessExpansionIsAnError) {
  // Three loops: a translate whose result names itself, two commands that name each other, and a
  // pattern whose result wraps its own call in another level of parentheses. Each must stop with
  // an error.
  const char* cases[] = {
      "#translate LOOPY => LOOPY + 1\nx := LOOPY\n",
      "#command AA => BB\n#command BB => AA\nAA\n",
      "#xtranslate G(<x>) => G((<x>))\ny := G(1)\n",
  };
  for (const char* src : cases) {
    Result r = run(src);
    EXPECT_FALSE(r.ok) << src;
    // Looks for the message text anywhere in the formatted errors, so its file, line and column
    // are not checked.
    EXPECT_NE(r.errorText().find("expansion does not end"), std::string::npos) << src << r.errorText();
  }
}

// Every input line is an output line: statements that span lines, comments and directives leave
// empty lines behind, so the compiler's line numbers are the file's.
TEST(Preprocessor, LinesKept) {
  std::string src =
      "#command SHOW <x> ;\n"
      "   => QOut( <x> )\n"
      "* a comment line\n"
      "NOTE another\n"
      "SHOW 1 + ;\n"
      "     2   && trailing comment\n"
      "/* a block\n"
      "   comment */ x := 3 // end\n"
      "y := [a // b] ; z := 'c && d'\n";
  Result r = run(src);
  ASSERT_TRUE(r.ok) << r.errorText();
  // Splits only at '\n', so a last line without a newline would not be counted. The count of 9
  // therefore also checks that the output ends with a newline.
  std::vector<std::string> lines;
  std::string line;
  for (char c : r.text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Output line i stands for input line i+1. The joined "SHOW 1 + ;\n 2" lands on index 4 as
  // QOut(1+2), and index 5 is left empty.
  ASSERT_EQ(lines.size(), 9u) << r.text;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(squeeze(lines[4]), "QOut(1+2)");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(squeeze(lines[7]), "x:=3");
  // Compared without squeeze: "[a // b]" and 'c && d' are strings, so the comment markers inside
  // them must survive, and so must the original spacing.
  EXPECT_EQ(lines[8], "y := [a // b] ; z := 'c && d'");
}

// The lines between TEXT and ENDTEXT are text: each is written out as it stands (commands,
// comments, directives, quotes and "&" included) by a QOUT on its own line, so the statements
// after the block keep their line numbers. Only TEXT alone (or TEXT TO ...) opens a block.
TEST(Preprocessor, TextBlock) {
  // Line by line: a rule, a TEXT block with indented, directive, empty and quoted lines, an
  // indented lowercase "endtext", "text := 2", which opens no block, and a TEXT TO FILE block
  // whose text line opens a comment.
  std::string src =
      "#command SHOW <x> => QOut( <x> )\n"
      "TEXT\n"
      "  USE cust // not a comment\n"
      "#define X 1\n"
      "\n"
      "say \"hi\" & 'bye' &cName [x]\n"
      "  endtext\n"
      "SHOW 1\n"
      "text := 2\n"
      "TEXT TO FILE out.txt\n"
      "/* open\n"
      "ENDTEXT // done\n"
      "SHOW 2\n";
  // Runs with the standard commands, which supply the TEXT handling that brackets the block with
  // __TextSave and __TextRestore.
  Result r = run(src, true);
  ASSERT_TRUE(r.ok) << r.errorText();
  std::vector<std::string> lines;
  std::string line;
  for (char c : r.text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // All 13 input lines must come out as 13 output lines. Index 0 is the empty line left by the
  // #command.
  ASSERT_EQ(lines.size(), 13u) << r.text;
  EXPECT_EQ(squeeze(lines[1]), "__TextSave()");
  EXPECT_EQ(lines[2], "QOUT( \"  USE cust // not a comment\" )");
  EXPECT_EQ(lines[3], "QOUT( \"#define X 1\" )");
  EXPECT_EQ(lines[4], "QOUT( \"\" )");
  // The double quotes and ampersands on this text line are each written as a Chr() call joined
  // with '+'. Single quotes and brackets stay inside the double-quoted pieces, and the blanks
  // around them are kept.
  EXPECT_EQ(lines[5], "QOUT( \"say \" + Chr( 34 ) + \"hi\" + Chr( 34 ) + \" \" + Chr( 38 ) + \" 'bye' \" + Chr( 38 ) +"
                      " \"cName [x]\" )");
  // "  endtext", indented and in lowercase, still closes the block.
  EXPECT_EQ(squeeze(lines[6]), "__TextRestore()");
  EXPECT_EQ(squeeze(lines[7]), "QOut(1)");
  // "text := 2" is an assignment. TEXT followed by other words opens no block, so the line is
  // passed through untouched.
  EXPECT_EQ(lines[8], "text := 2");
  EXPECT_EQ(squeeze(lines[9]), "__TextSave(\"out.txt\")");
  EXPECT_EQ(lines[10], "QOUT( \"/* open\" )");
  EXPECT_EQ(squeeze(lines[11]), "__TextRestore()");
  EXPECT_EQ(squeeze(lines[12]), "QOut(2)");
}

// Passes its own sink so the #stdout text can be read. The expected value shows the rest of the
// directive line is written with a newline added.
TEST(Preprocessor, StdoutDirective) {
  std::string sink;
  Result r = run("#define V 2\n#stdout building version 2\nx := V\n", false, {}, "t.prg", &sink);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(sink, "building version 2\n");
}

// #include: the including file's folder first, then the -I folders, then the built-in headers;
// included files nest, and their errors name them.
TEST(Preprocessor, Includes) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing the folder. remove_all first clears whatever
  // an earlier run left.
  fs::path dir = fs::temp_directory_path() / ("vl_pp_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "inc");
  // The temporary ofstream is flushed and closed at the end of the statement, so each file is
  // complete before any run reads it.
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  // local.ch exists in both src and inc, with different values, so the expected "src" proves the
  // including file's folder is searched before the -I folder.
  write(dir / "src" / "local.ch", "#define WHERE \"src\"\n");
  write(dir / "inc" / "local.ch", "#define WHERE \"inc\"\n");
  // outer.ch is reached only through -I. Its own #include "inner.ch" finds inner.ch in inc, the
  // folder of the file that includes it.
  write(dir / "inc" / "outer.ch", "#include \"inner.ch\"\n#define OUTER 1\n");
  write(dir / "inc" / "inner.ch", "#command HELLO => QOut( \"hello\" )\n");
  write(dir / "inc" / "code.ch", "init()\n\nsetup()\n");
  write(dir / "inc" / "bad.ch", "\n#if\n#endif\n");
  write(dir / "inc" / "self.ch", "#include \"self.ch\"\n");
  // main.prg is never written; the path only tells the preprocessor which folder counts as the
  // including file's.
  std::string main = (dir / "src" / "main.prg").string();

  Result r = run("#include \"local.ch\"\n#include <outer.ch>\nx := WHERE + OUTER\nHELLO\n", false,
                 {(dir / "inc").string()}, main);
  ASSERT_TRUE(r.ok) << r.errorText();
  // The exact text shows each #include line becomes an empty line. It also shows the spacing of
  // HELLO's expansion is kept as the rule wrote it.
  EXPECT_EQ(r.text, "\n\nx := \"src\" + 1\nQOut( \"hello\" )\n");

  // Code in an included file lands on the #include line.
  r = run("a()\n#include \"code.ch\"\nb()\n", false, {(dir / "inc").string()}, main);
  ASSERT_TRUE(r.ok) << r.errorText();
  EXPECT_EQ(r.text, "a()\ninit() ; setup()\nb()\n");

  // The built-in headers come last.
  r = run("#include \"inkey.ch\"\nx := K_ESC\n", false, {}, main);
  ASSERT_TRUE(r.ok) << r.errorText();
  EXPECT_EQ(lastCode(r.text), "x := 27");

  r = run("#include \"bad.ch\"\n", false, {(dir / "inc").string()}, main);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(vl_compileFormatErrors(main, {r.errors[0]}), (dir / "inc" / "bad.ch").string() + ":2:1: bad #if expression\n");

  r = run("#include \"self.ch\"\n", false, {(dir / "inc").string()}, main);
  ASSERT_FALSE(r.ok);
  // self.ch includes itself, so inclusion stops with a depth error rather than recursing.
  EXPECT_NE(r.errorText().find("nested too deep"), std::string::npos) << r.errorText();
  fs::remove_all(dir);
}

// The compiler sees the preprocessed text: errors and line numbers are those of the source file.
TEST(Preprocessor, CompileErrorsKeepTheirLines) {
  std::string src =
      "#define TWO 2\n"
      "PROCEDURE Main()\n"
      "   ? TWO, ;\n"
      "     3\n"
      "   x := := 1\n"
      "RETURN\n";
  VlCompiledModule m;
  std::vector<VlDiagnostic> errors;
  EXPECT_FALSE(vl_compileModule(src.data(), src.size(), "t.prg", m, errors));
  ASSERT_FALSE(errors.empty());
  // Only the line of the first diagnostic is checked, not its column or message.
  EXPECT_EQ(errors[0].line, 5);
}

// vellum: -I folders come before the INCLUDE variable's, -p prints the preprocessed text, and an
// error in an included file names that file.
TEST(Preprocessor, VellumOptions) {
  namespace fs = std::filesystem;
  // Lays out app/main.prg with two header folders: first is passed with -I and second through the
  // INCLUDE variable.
  fs::path dir = fs::temp_directory_path() / ("vl_ppv_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* d : {"app", "first", "second"}) fs::create_directories(dir / d);
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  // which.ch is in both folders, so its value shows which folder won. only.ch is only in second,
  // so it must be found through INCLUDE even when -I is given.
  write(dir / "first" / "which.ch", "#define WHICH \"first\"\n");
  write(dir / "second" / "which.ch", "#define WHICH \"second\"\n");
  write(dir / "second" / "only.ch", "#xcommand SAY IT => ? WHICH + \"!\"\n");
  write(dir / "second" / "broken.ch", "#define OK 1\n#if OK +\n#endif\n");
  std::string main = (dir / "app" / "main.prg").string();
  write(main, "#include \"which.ch\"\n#include \"only.ch\"\nSAY IT\n");
  std::vector<std::string> env = {"INCLUDE=" + (dir / "second").string()};

  // Runs the vellum program with the folder passed as a separate argument after -I. Output is
  // compared exactly.
  ProcessResult r = runProcess(VL_VELLUM, {"-I", (dir / "first").string(), main}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\nfirst!\n");

  // Without -I, which.ch comes from the INCLUDE folder.
  r = runProcess(VL_VELLUM, {main}, env);
  EXPECT_EQ(r.out, "\nsecond!\n") << r.err;

  // Here -I and its folder are one argument. -p writes the preprocessed text instead of running
  // it: two empty lines for the includes, then the expanded SAY IT.
  r = runProcess(VL_VELLUM, {"-I" + (dir / "first").string(), "-p", main}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\n\n? \"first\" + \"!\"\n");

  write(main, "x := 1\n#include \"broken.ch\"\n");
  r = runProcess(VL_VELLUM, {main}, env);
  EXPECT_EQ(r.exitCode, 1);
  // The error goes to the error stream and names broken.ch with its own line and column, not
  // main.prg.
  EXPECT_EQ(r.err, (dir / "second" / "broken.ch").string() + ":2:1: bad #if expression\n");
  fs::remove_all(dir);
}

// Every standard command's expansion is code the compiler takes.
TEST(Preprocessor, StandardCommandsCompile) {
  // One command per line, so a failing expansion is reported on the line of its command. "SELECT
  // nothing" sits inside a TEXT block and must be treated as text.
  std::string src =
      "PROCEDURE Main()\n"
      "   LOCAL GetList := {}, cName := \"x\", n := 1, c\n"
      "   @ 1, 2\n"
      "   @ 1, 2 SAY \"a\" COLOR \"W/N\"\n"
      "   @ 1, 2 SAY n PICTURE \"999\"\n"
      "   @ 1, 2 GET cName PICTURE \"@!\" VALID !EMPTY(cName) WHEN .T.\n"
      "   @ 1, 2 SAY \"Name\" GET cName\n"
      "   @ 1, 2 CLEAR TO 3, 4\n"
      "   @ 1, 2 CLEAR\n"
      "   @ 1, 2, 3, 4 BOX \"12345678\"\n"
      "   @ 1, 2 TO 3, 4 DOUBLE\n"
      "   READ\n"
      "   CLEAR GETS\n"
      "   CLEAR SCREEN\n"
      "   CLS\n"
      "   CLEAR\n"
      "   CLEAR TYPEAHEAD\n"
      "   KEYBOARD \"abc\"\n"
      "   ACCEPT \"Name? \" TO c\n"
      "   INPUT \"Number? \" TO n\n"
      "   WAIT\n"
      "   WAIT \"Key\" TO c\n"
      "   SET KEY 28 TO MyHelp\n"
      "   SET KEY 28 TO\n"
      "   SET COLOR TO W/N, N/W\n"
      "   SET COLOR TO (c)\n"
      "   SET CURSOR OFF\n"
      "   SET EXACT ON\n"
      "   SET FIXED (n > 0)\n"
      "   SET DECIMALS TO 2\n"
      "   SET DATE FORMAT TO \"yyyy-mm-dd\"\n"
      "   SET DATE GERMAN\n"
      "   SET CENTURY ON\n"
      "   SET EPOCH TO 1950\n"
      "   SET PATH TO /tmp\n"
      "   SET DEFAULT TO\n"
      "   SET SOFTSEEK ON\n"
      "   SET UNIQUE OFF\n"
      "   SET CONSOLE ON\n"
      "   SET ALTERNATE TO alt.txt ADDITIVE\n"
      "   SET ALTERNATE OFF\n"
      "   SET ALTERNATE TO\n"
      "   SET DEVICE TO SCREEN\n"
      "   SET PRINTER TO\n"
      "   SET MARGIN TO 5\n"
      "   SET BELL OFF\n"
      "   SET CONFIRM ON\n"
      "   SET ESCAPE ON\n"
      "   SET INTENSITY ON\n"
      "   SET SCOREBOARD OFF\n"
      "   SET DELIMITERS TO \"[]\"\n"
      "   SET WRAP ON\n"
      "   SET MESSAGE TO 24 CENTER\n"
      "   SET FILTER TO &c\n"
      "   SET RELATION TO id INTO other, TO code INTO third\n"
      "   SET RELATION ADDITIVE TO id INTO other\n"
      "   SET RELATION TO\n"
      "   SET ORDER TO TAG name IN cust\n"
      "   SELECT 2\n"
      "   SELECT cust\n"
      "   SKIP ALIAS cust\n"
      "   SKIP 3 ALIAS cust\n"
      "   CLOSE cust\n"
      "   CLOSE INDEXES\n"
      "   COMMIT\n"
      "   UNLOCK ALL\n"
      "   SAVE TO mem ALL LIKE c*\n"
      "   SAVE ALL EXCEPT n? TO mem\n"
      "   RESTORE FROM mem ADDITIVE\n"
      "   COPY STRUCTURE TO x FIELDS a, b\n"
      "   APPEND FROM y SDF\n"
      "   COPY TO z SDF FOR n > 1\n"
      "   COPY TO z DELIMITED WITH TAB\n"
      "   APPEND FROM z DELIMITED WITH (c)\n"
      "   SORT TO s ON a /DC, b\n"
      "   TOTAL ON a TO t FIELDS n\n"
      "   RELEASE c, n\n"
      "   RELEASE ALL EXCEPT c*\n"
      "   RUN ls > x.txt\n"
      "   TEXT\n"
      "   SELECT nothing\n"
      "   ENDTEXT\n"
      "   PACK\n"
      "   ZAP\n"
      "   REINDEX\n"
      "   FIND Smith\n"
      "   DELETE FILE x.dbf\n"
      "   RENAME a.txt TO b.txt\n"
      "   DISPLAY ALL\n"
      "   RECALL\n"
      "   DELETE\n"
      "   USE cust VIA \"DBFNTX\" ALIAS c EXCLUSIVE READONLY INDEX a\n"
      "   QUIT\n"
      "RETURN\n";
  VlCompiledModule m;
  std::vector<VlDiagnostic> errors;
  // Checks only that the module compiles. On failure the formatted diagnostics, named all.prg, are
  // printed.
  EXPECT_TRUE(vl_compileModule(src.data(), src.size(), "all.prg", m, errors)) << vl_compileFormatErrors("all.prg", errors);
}
