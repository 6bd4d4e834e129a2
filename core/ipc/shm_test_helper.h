// For the segment's tests: the segment test helper (shm_test_helper_main.cpp) as a process of its
// own, with a pipe to its standard input and one from its standard output and error.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/ipc/test_support.h"

extern char** environ;

namespace ivl::testing {

class ShmHelper {
 public:
  explicit ShmHelper(std::vector<std::string> args) {
    int input[2];
    int output[2];
    if (::pipe(input) != 0) return;
    if (::pipe(output) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string program = IVL_SHM_TEST_HELPER;
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    in_ = input[1];
    out_ = output[0];
  }
  ShmHelper(const ShmHelper&) = delete;
  ShmHelper& operator=(const ShmHelper&) = delete;
  ~ShmHelper() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitChild(pid_);
    }
  }

  bool Started() const { return pid_ > 0; }
  void Kill() { ::kill(pid_, SIGKILL); }
  // Sends the go a helper that said "ready" waits for.
  bool Go() { return ::write(in_, "go\n", 3) == 3; }

  // One line of what it prints, without its line end.
  std::string Line() {
    std::string line;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // What it printed up to and with `line`; empty when it ended first.
  std::string ReadUntil(const std::string& line) {
    std::string text;
    char c = 0;
    while (::read(out_, &c, 1) == 1) {
      text.push_back(c);
      if (text.ends_with(line + "\n")) return text;
    }
    return {};
  }

  // Its exit status: -1 when killed, signalled or not ended within the limit.
  int Wait() { return WaitChild(std::exchange(pid_, -1), std::chrono::seconds(90)); }
  // Its exit status (as Wait) and the rest of what it printed.
  std::pair<int, std::string> End() {
    std::string text;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(out_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return {Wait(), text};
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace ivl::testing
