// The macro compiler's run-time services: the macro instructions of the executor (&name,
// &(expr), text substitution, macro symbols and aliases), TYPE(), and expressions that the
// database layer compiles once from text and evaluates many times (index keys, FOR conditions,
// filters).
//
// Compile once, evaluate many times:
//
//   VlItem key;                      // a codeblock item: hold it as long as the order lives
//   key.type = VL_IT_NIL;
//   if (!vl_macroCompileBlock(text, len, &key)) ...   // does not compile: nothing was raised
//   VlItem* value = vl_vmEvalBlock(&key);              // per record, as any block
//   vl_itemClear(&key);                                // when the order goes
//
// or, without a block, through the compiled record:
//
//   VlMacro* m = vl_macroCompile("AGE > 30");           // null when it does not compile
//   VlItem r; r.type = VL_IT_NIL;
//   if (vl_macroEval(m, &r)) ...                        // false when an action request is pending
//   vl_macroDelete(m);
//
// A block made from a text owns a copy of its code (strings are copied into the code, names are
// dynamic symbols that live until the quit sequence), so it may be kept, copied and evaluated
// long after the text is gone.
#pragma once

#include <cstddef>
#include <cstdint>

struct VlItem;

// One compiled expression (opaque).
struct VlMacro;

// Compiles an expression text with the global feature word. Null when it does not compile
// (no error is raised). A top-level comma list keeps its last value. A macro text in it
// (abc&x.) is substituted now, once.
VlMacro* vl_macroCompile(const char* text);
VlMacro* vl_macroCompileLen(const char* text, size_t len);
// Runs the code: the value is left on the evaluation stack (one item).
void vl_macroRun(VlMacro* macro);
// Runs the code and moves the value into out; false (out NIL) when an action request (break,
// quit) is pending afterwards.
bool vl_macroEval(VlMacro* macro, VlItem* out);
// Frees the record; a run in progress keeps its code until it ends.
void vl_macroDelete(VlMacro* macro);
// The text it was compiled from (zero-terminated).
const char* vl_macroText(const VlMacro* macro);

// Compiles the text into a codeblock item (`{|| text}` without re-parsing a wrapper): false, and
// out left as it was, when it does not compile. The block owns its code.
bool vl_macroCompileBlock(const char* text, size_t len, VlItem* out);

// Text substitution: `&name` (and `&name.`) replaced by the text of a memory variable holding a
// string; inserted text is scanned again (bounded, so a variable naming itself ends). Returns
// text itself when nothing was substituted (*len is then the length without trailing blanks),
// else a new buffer that the caller frees with vl_xfree (*len its length).
char* vl_macroTextSubst(const char* text, size_t* len);

// The executor's macro instructions (they work on the top of the evaluation stack).
// context: 0 MACLOAD, ')' MACLOADARGS, '*' MACLOADLIST, '+' MACLOADINDEX, ',' MACLOADEXPR.
void vl_macroGetValue(VlItem* item, char context, uint32_t flags);
void vl_macroSetValue(VlItem* item, uint32_t flags);             // MACSTORE
void vl_macroPushAliased(VlItem* alias, VlItem* var, uint32_t flags);  // MACLOADALIAS
void vl_macroPopAliased(VlItem* alias, VlItem* var, uint32_t flags);   // MACSTOREALIAS
void vl_macroPushSymbol(VlItem* item);                            // MACSYMBOL
void vl_macroTextValue(VlItem* item);                             // MACTEXT
// TYPE(): the type letters of the expression in item ("U", "UE", "UI" or a VALTYPE letter).
const char* vl_macroGetType(VlItem* item, uint32_t flags);

// Macro lists and macro argument lists (extended macro expansion, feature 0x02): counters the
// executor and the call protocol consult.
struct VlSymbol;
uint32_t vl_macroFeatures();
void vl_macroSetFeatures(uint32_t features);  // the global word (8 at start-up)
void vl_macroListOpen();                       // MACLISTOPEN
uint32_t vl_macroListClose();                  // MACLISTCLOSE: the count the next MAKEARRAY adds
uint32_t vl_macroArrayExtra();                 // taken (and reset) by MAKEARRAY
void vl_macroArgsBind(VlSymbol* owner);        // MACLOADARGS: the list just pushed belongs to owner
uint32_t vl_macroIndexExtra();                 // MACLOADINDEX: values beyond the first (reset)
// The call protocol: a pending argument list of the function being called widens its count.
extern uint32_t vl_macroArgsPending;
uint16_t vl_macroArgsAdjust(uint16_t n);
void vl_macroReset();  // start-up and the quit sequence
