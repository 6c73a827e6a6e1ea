// libFuzzer target: arbitrary bytes preprocessed, once alone (so rule directives in the input
// define the rules its statements meet) and once after the standard commands. Either gives text
// or errors; nothing may crash, hang or leak, and a rule that expands forever must end with an
// error (the expansion limit), never a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/preproc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string out, sink;
  std::vector<VlDiagnostic> errors;
  VlPreprocessOptions options;
  options.stdoutSink = &sink;
  options.standard = false;
  (void)vl_preprocess(text, size, "fuzz.prg", options, out, errors);
  options.standard = true;
  (void)vl_preprocess(text, size, "fuzz.prg", options, out, errors);
  return 0;
}
