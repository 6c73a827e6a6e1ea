// Class declarations in source: CLASS ... ENDCLASS blocks and the METHOD (ACCESS, ASSIGN)
// headers of their implementations are turned into plain xBase before the statement grammar
// sees the file. A declaration becomes a class function of the class's name that builds the
// class with VLCLASS on its first call and answers a new instance; each method becomes a
// function CLASS__MESSAGE. Lines keep their numbers: the lines of a declaration are blanked and
// a method header is rewritten in place; the class functions are appended after the last line.
#pragma once

#include <cstddef>
#include <string>

#include "macro/diag.h"

// False when the text declares no class (out is untouched); true otherwise, with the rewritten
// text in out. Errors in a declaration are reported with their line and column.
bool vl_classRewrite(const char* text, size_t len, std::string& out, VlDiagnostics& diag);
