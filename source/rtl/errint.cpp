// Internal (unrecoverable) errors: the report on standard error, "error.log", and exit code 1.
#include "../vm/errint.h"

#include <cstdio>
#include <cstdlib>

#include "../vm/cmdarg.h"
#include "../vm/stack.h"
#include "console.h"
#include "langapi.h"
#include "set.h"

namespace {
bool s_inInternalError;

// Fills a text's "%s" with p1, then p2, and "%lu" with the number; any other "%" stands as it
// is. The texts come from callers and the language module, the parameters may come from a
// program (a procedure name): nothing in them is read as a format.
void formatText(char* out, size_t size, const char* format, unsigned number, const char* p1, const char* p2) {
  size_t n = 0;
  const char* params[2] = {p1 ? p1 : "", p2 ? p2 : ""};
  int next = 0;
  auto put = [&](const char* text) {
    for (; *text && n + 1 < size; ++text) out[n++] = *text;
  };
  for (const char* f = format; *f && n + 1 < size; ++f) {
    if (f[0] == '%' && f[1] == 's') {
      put(next < 2 ? params[next++] : "");
      ++f;
    } else if (f[0] == '%' && f[1] == 'l' && f[2] == 'u') {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%u", number);
      put(digits);
      f += 2;
    } else {
      out[n++] = *f;
    }
  }
  out[n] = '\0';
}
}  // namespace

void vl_errInternal(unsigned number, const char* text, const char* p1, const char* p2) {
  if (s_inInternalError) std::_Exit(1);  // an internal error while reporting one
  s_inInternalError = true;

  char title[64];
  formatText(title, sizeof title, vl_langText(VL_LANG_INTERNAL_TITLE), number, nullptr, nullptr);
  char message[1024];
  formatText(message, sizeof message, text ? text : vl_langDGetInternalError(number), number, p1, p2);

  if (text) {
    // A log kept by appending (SET_ERRORLOG) keeps the reports it holds.
    if (FILE* log = std::fopen("error.log", vl_set.errorLogAppend ? "a" : "w")) {
      std::fputs(message, log);
      std::fclose(log);
    }
  }
  vl_conOutErrStr(vl_conNewLine());
  vl_conOutErrStr(title);
  vl_conOutErrStr(message);
  vl_conOutErrStr(vl_conNewLine());
  vl_stackCallTrace();
  vl_conRelease();

  if (vl_cmdargCheck("ERRGPF")) std::abort();
  std::_Exit(1);
}
