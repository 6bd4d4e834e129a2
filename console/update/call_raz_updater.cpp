/*
 * Starts the updater, or any program, as a child without a shell and without waiting for it. The
 * parameter text is split into arguments and the program path is put first; a detached thread then
 * reaps the child. CallRAZUpdater builds the path from the program folder.
 */
#include "console/update/call_raz_updater.h"

#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "console/base/program_dir.h"
#include "core/diag/debug_trace.h"
#include "platform/services/process_spawn.h"

namespace ivl {

namespace {

std::vector<std::string> SplitArguments(std::string_view params) {
  std::vector<std::string> arguments;
  std::string current;
  for (char c : params) {
    // Any byte up to space, including tab and control characters, ends an argument. Runs of them
    // add no empty arguments, so " \t " yields none.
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
  std::vector<std::string> argv = SplitArguments(params);
  argv.insert(argv.begin(), program);
  const std::optional<pid_t> started = SpawnProgram(argv);
  if (!started) {
    // errno is saved around DebugOut so that the caller still sees the cause of the spawn failure.
    const int error = errno;
    DebugOut("CallRAZUpdater: cannot start {}", program);
    errno = error;
    return -1;
  }
  const pid_t pid = *started;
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
