// The preprocessor in front of the compiler: directives (#include, #define, #undef, #ifdef,
// #ifndef, #if, #elif, #else, #endif, #error, #stdout) and the rule directives (#command,
// #xcommand, #translate, #xtranslate and the case-sensitive #ycommand, #ytranslate) that turn
// command statements into function calls. The standard commands come as rules in a built-in
// header that every file gets. The output has exactly the lines of the input: a statement that
// spans lines is written on its first line and the others stay empty, and the code an #include
// brings is written on the #include line, so compile errors and PROCLINE name the user's line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "macro/diag.h"

struct VlPreprocessOptions {
  bool standard = true;                   // load the standard commands first
  std::vector<std::string> includePaths;  // -I folders, searched after the including file's own
  std::string* stdoutSink = nullptr;      // #stdout text goes here; null: standard output
};

// Preprocesses the text of `path`. False with errors (each with its file when not `path`); the
// output is complete either way.
bool vl_preprocess(const char* text, size_t len, const std::string& path, const VlPreprocessOptions& options,
                   std::string& out, std::vector<VlDiagnostic>& errors);

// The -I folders given on the command line, used by every compile in the process.
void vl_preprocessAddIncludePath(const std::string& dir);
const std::vector<std::string>& vl_preprocessIncludePaths();

// The text of a built-in header by name ("std.ch", "inkey.ch", ...), null when there is none.
const char* vl_preprocessBuiltinHeader(const std::string& name);
