// Runs a program as a child process and collects its exit code and output, for tests of whole
// programs (start-up, the runner, tarven).
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
  bool timedOut = false;  // killed (SIGKILL) because it ran longer than the time allowed
};

// env entries "NAME=value" are added to (or replace in) the current environment; "NAME=" with
// unsetEmpty removes NAME. input is written to the child's standard input. A child still running
// after timeoutSeconds (0: no limit) is killed, so that a program waiting for a key that never
// comes fails its test instead of hanging it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, const std::string& input = "",
                         const std::string& workDir = "", int timeoutSeconds = 0);

// The full path of an executable found on PATH (/usr/bin:/bin without one), or "".
std::string findOnPath(const std::string& program);
