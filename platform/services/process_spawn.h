// Starting programs without a shell: detached service processes, and commands whose end the
// caller may wait for within a bound.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ivl {

// Starts Argv[0] (an absolute path) with Argv as a daemon: its own session, the folder "/",
// standard input on /dev/null, standard output and error on OutputFd (/dev/null when < 0), no
// descriptor of ours but PassFd, which it gets as descriptor 3 (none when PassFd < 0), and
// exactly the environment Environment ("NAME=value" entries). Returns once the program runs
// (exec succeeded); false with the last error otherwise. Leaves no child of the caller behind:
// the program's parent is init.
bool SpawnDetached(const std::vector<std::string>& argv, int passFd,
                   const std::vector<std::string>& environment, int outputFd = -1);

// As SpawnDetached, but the program stays our child in a session of its own, for a supervisor
// that waits for it: its pid once it runs (exec succeeded), or nothing with the last error.
std::optional<pid_t> SpawnChild(const std::vector<std::string>& argv, int passFd,
                                const std::vector<std::string>& environment, int outputFd = -1);

// Starts a command found by Argv[0] (a path, or a name looked up in PATH) with our standard
// streams (standard output on /dev/null with DiscardOutput) and environment; the pid, or nothing
// with the last error (and errno).
std::optional<pid_t> SpawnProgram(const std::vector<std::string>& argv, bool discardOutput = false);

// Waits at most TimeoutMs for the program to end: its exit status (128 + signal when killed),
// or nothing when it still runs.
std::optional<int> WaitProgram(pid_t pid, int64_t timeoutMs);

// How a process ended, from its wait status: "killed by signal 9 (SIGKILL)", "exit status 1".
std::string ProcessEndText(int waitStatus);

}  // namespace ivl
