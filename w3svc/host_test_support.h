// Test helpers: a metabase for a site, the w3svc program running on a free loopback port, and
// waits for its workers (bounded: nothing here can hang). The temporary folder and the HTTP
// clients come from the shared test support.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_layout.h"
#include "tests/support/file_text.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace ivl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ivl::testing::Client;
using ivl::testing::Connect;
using ivl::testing::Exchange;
using ivl::testing::FreePort;
using ivl::testing::Get;
using ivl::testing::RawExchange;
using ivl::testing::ReadFile;
using ivl::testing::ReadUntilClosed;
using ivl::testing::Response;
using ivl::testing::SendAll;
using ivl::testing::TakeResponse;
using ivl::testing::TempDir;
using ivl::testing::WriteFile;

// A metabase under construction: the web service with its settings and sites.
class MetabaseBuilder {
 public:
  MetabaseBuilder() {
    mb_.Ensure(mb::kMachinePath, mb::kComputerClass);
    service_ = mb_.Create(mb::kWebServicePath, mb::kWebServiceClass);
  }
  MetabaseKey Service() { return service_; }
  MetabaseKey AddSite(const std::string& id, const std::vector<std::string>& bindings,
                      const fs::path& root) {
    MetabaseKey site = service_.CreateChild(id, mb::kWebServerClass);
    site.Put(mb::kServerComment, "Site " + id);
    site.PutList(mb::kServerBindings, bindings);
    site.CreateChild(mb::kRootKey, mb::kWebVirtualDirClass).Put(mb::kPath, root.string());
    return site;
  }
  static void AddFilter(MetabaseKey site, const std::string& name, const std::string& path) {
    MetabaseKey filters = site.Child(mb::kFiltersKey);
    if (!filters) filters = site.CreateChild(mb::kFiltersKey, mb::kFiltersClass);
    std::string order = filters.GetOr(mb::kFilterLoadOrder, "");
    filters.Put(mb::kFilterLoadOrder, order.empty() ? name : order + "," + name);
    filters.CreateChild(name, mb::kFilterClass).Put(mb::kFilterPath, path);
  }
  void Save(const fs::path& file) const { mb_.Save(file); }
  Metabase& Get() { return mb_; }

 private:
  Metabase mb_;
  MetabaseKey service_;
};

// The test's own user id, as IVL_USER takes it: a host the test starts as root then keeps its
// workers as root, as the test's folders and filters need.
inline std::string OwnAccount() { return std::to_string(::geteuid()); }

// The w3svc program on a metabase; stopped (SIGTERM, then SIGKILL) when it goes.
class HostProcess {
 public:
  HostProcess(const fs::path& program, const fs::path& metabase, const fs::path& runtimeDir,
              const fs::path& logFile, std::map<std::string, std::string> env = {},
              std::vector<std::string> extraArgs = {})
      : logFile_(logFile) {
    std::error_code ec;
    logStart_ = fs::exists(logFile, ec) ? fs::file_size(logFile, ec) : 0;
    env["IVL_RUNTIME_DIR"] = runtimeDir.string();
    // The workers stay the test's own account unless the test names another (empty: the host's
    // default): the folders a test lays out are its own.
    env.emplace("IVL_USER", OwnAccount());
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(std::string(k).append("=").append(v));
    // No metabase: a program that takes none (the log-drain service refuses unknown switches).
    std::vector<std::string> args = {program.string()};
    if (!metabase.empty()) args.insert(args.end(), {"--metabase", metabase.string()});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HostProcess() { Stop(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Waits until the port accepts connections; false when the program ended or 10 s passed.
  bool WaitListening(uint16_t port) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return false;
      if (Connect(port).Valid()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits until `workers` worker processes have logged that they are ready, that is, have
  // loaded their filters; false when the program ended or 30 s passed. The port accepts
  // connections before that (the parent listens), and a request may reach a worker while
  // another is still in GetFilterVersion.
  bool WaitWorkersReady(size_t workers) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return false;
      size_t ready = 0;
      std::istringstream in(ReadFile(logFile_).substr(logStart_));
      for (std::string line; std::getline(in, line);)
        ready += line.find("]: worker ready:") != std::string::npos;
      if (ready >= workers) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits until the host has said how many workers it started and every one of them is ready.
  // The workers share one queue of connections: until then the first ready worker takes them all.
  bool WaitAllWorkersReady() {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    const std::string started = "]: started ";
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return false;
      std::string log = ReadFile(logFile_).substr(logStart_);
      if (size_t at = log.find(started); at != std::string::npos) {
        return WaitWorkersReady(std::stoul(log.substr(at + started.size())));
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitStatus_ = status;
      return true;
    }
    return false;
  }

  // SIGTERM and wait (10 s at most, then SIGKILL); the wait status.
  int Stop() {
    if (pid_ <= 0) return exitStatus_;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Exited()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &exitStatus_, 0);
        pid_ = -1;
        ADD_FAILURE() << "w3svc did not stop";
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return exitStatus_;
  }

 private:
  fs::path logFile_;
  size_t logStart_ = 0;  // where this run's lines begin in a shared log file
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// Waits (at most 10 s) until a killed worker has been reaped by its parent, which happens only
// once all its threads are gone: until then one of them may still take a connection from the
// queue the workers share.
inline bool WaitGone(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The processes whose parent is Parent (a host's workers).
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream in(ReadFile(entry.path() / "status"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("PPid:", 0) == 0) {
        if (std::stol(line.substr(5)) == parent) children.push_back(std::stoi(name));
        break;
      }
    }
  }
  return children;
}

// A line of /proc/<pid>/status after its name ("Uid:" gives "0\t0\t0\t0"); "?" when none.
inline std::string ProcStatus(pid_t pid, const std::string& field) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    const size_t value = line.find_first_not_of(" \t", field.size() + 1);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return "?";
}

// The soft and hard limit of a process's open files, as /proc/<pid>/limits gives them.
inline std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {"?", "?"};
}

// Lines of the test filter's log, "<pid> <event> ...".
inline std::vector<std::string> LogLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(file));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace ivl::test
