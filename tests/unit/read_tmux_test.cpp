// READMODAL in a real terminal: tests/prg/readform.prg (function calls) and cmd_getread.prg (the
// same kind of form written in commands) run under vellum in a tmux pane, their keys are typed
// with send-keys, and the screen is compared after each step. The same programs run headless
// with the same keys on standard input as prg tests. Skipped with a message when tmux is not
// installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

// A tmux server of its own, one 80 x 25 pane that stays after the program ends.
class ReadPane {
 public:
  ReadPane() : m_tmux(findOnPath("tmux")) {
    m_socket = "vlread" + std::to_string(getpid());
    m_conf = testing::TempDir() + m_socket + ".conf";
    std::ofstream(m_conf) << "set -g default-terminal tmux-256color\n"
                             "set -g status off\n"
                             "set -g remain-on-exit on\n"
                             "set -g escape-time 0\n";
  }
  ~ReadPane() {
    if (m_started) run({"kill-server"});
    std::remove(m_conf.c_str());
  }
  bool available() const { return !m_tmux.empty(); }
  void start(const std::string& prg) {
    std::string cmd = "LANG=C.UTF-8 VELLUM= KESTREL= ASAN_OPTIONS=detect_leaks=0 " + std::string(VL_VELLUM) + " " +
                      prg + "; echo EXIT=$?; sleep 120";
    run({"-f", m_conf, "new-session", "-d", "-x", "80", "-y", "25", "-c", testing::TempDir(), cmd});
    m_started = true;
  }
  void type(const std::string& text) { run({"send-keys", "-l", text}); }
  void key(const std::string& name) { run({"send-keys", name}); }
  std::vector<std::string> rows() {
    std::string s = run({"capture-pane", "-p"});
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
      size_t end = s.find('\n', pos);
      if (end == std::string::npos) end = s.size();
      std::string row = s.substr(pos, end - pos);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out.push_back(row);
      pos = end + 1;
    }
    out.resize(25);
    return out;
  }
  // Waits (at most 20 s) until row `row` reads `text`; true when it did.
  bool waitRow(int row, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (rows()[static_cast<size_t>(row)] == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits (at most 20 s) until some row reads `text`; true when one did.
  bool waitAnyRow(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      for (const std::string& r : rows())
        if (r == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Types `text`, sending each "\r" as the Enter key.
  void typeKeys(const std::string& text) {
    std::string chunk;
    for (char c : text) {
      if (c == '\r') {
        if (!chunk.empty()) type(chunk);
        chunk.clear();
        key("Enter");
      } else {
        chunk += c;
      }
    }
    if (!chunk.empty()) type(chunk);
  }
  bool waitExit() {
    for (int i = 0; i < 400; ++i) {
      if (screen().find("EXIT=0") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string screen() {
    std::string s;
    for (const std::string& r : rows()) s += r + "\n";
    return s;
  }

 private:
  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", m_socket});
    return runProcess(m_tmux, args).out;
  }

  std::string m_tmux, m_socket, m_conf;
  bool m_started = false;
};

TEST(ReadTmux, AFormOfFourGetsEditedInTheTerminal) {
  ReadPane t;
  if (!t.available()) GTEST_SKIP() << "tmux is not installed: the real-terminal READ test is skipped";
  t.start(std::string(VL_SOURCE_DIR) + "/tests/prg/readform.prg");
  ASSERT_TRUE(t.waitRow(5, "  OK        N")) << t.screen();
  EXPECT_EQ(t.rows()[2], "  Name      Smith");
  EXPECT_EQ(t.rows()[3], "  Amount       12.50");
  EXPECT_EQ(t.rows()[4], "  Date      01/15/2024");

  // Each step: the keys typed, then the row that must show the result.
  struct Step {
    std::string text;  // typed literally; "\r" is sent as the Enter key
    int row;
    std::string expected;
  };
  const Step steps[] = {
      {"Jones", 2, "  Name      Jones"},
      {"\r6000\r", 3, "  Amount    6,000.00"},  // refused by the VALID, still being edited
      {"1\r", 3, "  Amount        1.00"},       // the next key cleared the field first
      {"02292024", 4, "  Date      02/29/2024"},
      {"y", 8, "result .T. [Jones     ] 1 20240229 .T."},
  };
  for (const Step& s : steps) {
    t.typeKeys(s.text);
    EXPECT_TRUE(t.waitRow(s.row, s.expected)) << "after \"" << s.text << "\":\n" << t.screen();
  }
  EXPECT_TRUE(t.waitRow(5, "  OK        Y")) << t.screen();
  EXPECT_TRUE(t.waitExit()) << t.screen();
}

// The form of @ ... SAY ... GET commands with a PICTURE, a VALID and a WHEN, and READ.
TEST(ReadTmux, AFormWrittenInCommandsEditedInTheTerminal) {
  ReadPane t;
  if (!t.available()) GTEST_SKIP() << "tmux is not installed: the real-terminal READ test is skipped";
  t.start(std::string(VL_SOURCE_DIR) + "/tests/prg/cmd_getread.prg");
  ASSERT_TRUE(t.waitRow(3, " VIP  F")) << t.screen();
  EXPECT_EQ(t.rows()[1], " Name SMITH");
  EXPECT_EQ(t.rows()[2], " Age   30");
  struct Step {
    std::string text;
    int row;
    std::string expected;
  };
  const Step steps[] = {
      {"jones", 1, " Name JONES"},      // @! makes every letter a capital
      {"\r200\r", 2, " Age  200"},      // refused by the VALID, still being edited
      {"45\r", 2, " Age   45"},
  };
  for (const Step& s : steps) {
    t.typeKeys(s.text);
    EXPECT_TRUE(t.waitRow(s.row, s.expected)) << "after \"" << s.text << "\":\n" << t.screen();
  }
  // The WHEN lets the logical be edited at 45; Y fills it, which ends the last GET and the READ.
  t.typeKeys("Y");
  EXPECT_TRUE(t.waitAnyRow(" VIP  T")) << t.screen();
  EXPECT_TRUE(t.waitAnyRow("JONES      45 .T.          0")) << t.screen();
  EXPECT_TRUE(t.waitExit()) << t.screen();
}

}  // namespace
