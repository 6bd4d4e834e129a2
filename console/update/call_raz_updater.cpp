#include "console/update/call_raz_updater.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "console/base/program_dir.h"
#include "core/diag/debug_trace.h"

extern char** environ;

namespace ivl {

namespace {

std::vector<std::string> SplitArguments(std::string_view params) {
  std::vector<std::string> arguments;
  std::string current;
  for (char c : params) {
    if (static_cast<unsigned char>(c) <= ' ') {
      if (!current.empty()) arguments.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace

pid_t StartDetachedProgram(const std::string& program, std::string_view params) {
  std::vector<std::string> arguments = SplitArguments(params);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
      error != 0) {
    DebugOut("CallRAZUpdater: cannot start {}", program);
    errno = error;
    return -1;
  }
  // The console never waits for the updater; a thread collects its exit so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

void CallRAZUpdater(std::string_view params) {
  StartDetachedProgram(ProgramFileDir() + kUpdaterProgram, params);
}

}  // namespace ivl
