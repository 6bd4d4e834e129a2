// Test helpers: a temporary folder with a site, a metabase for it, the w3svc program running on a
// free loopback port, and small blocking clients with time limits (nothing here can hang).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
#include <vector>

#include <gtest/gtest.h>

#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_layout.h"
#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace ivl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

using ivl::testing::TempDir;

// A port that was free a moment ago.
inline uint16_t FreePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

inline UniqueFd Connect(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

inline bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes (true) or `limit` passes (false); `out` gets what came.
inline bool ReadUntilClosed(int fd, std::string& out, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) return true;
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string raw;
};

// Parses one response at the start of `data` (Content-Length framing, or to the end of data);
// removes it from `data`; false while it is incomplete.
inline bool TakeResponse(std::string& data, Response& r, bool headRequest = false) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::istringstream head(data.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return false;
  r.status = std::stoi(line.substr(9, 3));
  r.headers.clear();
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(' ', colon + 1);
    r.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  size_t length = 0;
  if (!headRequest && r.headers.count("content-length")) length = std::stoul(r.headers["content-length"]);
  if (data.size() < end + 4 + length) return false;
  r.body = data.substr(end + 4, length);
  r.raw = data.substr(0, end + 4 + length);
  data.erase(0, end + 4 + length);
  return true;
}

// A keep-alive client: sends requests and reads whole responses, within time limits.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(Connect(port)) {}
  bool Connected() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }

  bool Send(const std::string& bytes) { return SendAll(fd_.Get(), bytes); }

  // One response; status 0 when none came whole within the limit.
  Response Receive(bool headRequest = false, std::chrono::milliseconds limit = 10s) {
    Response r;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (!TakeResponse(pending_, r, headRequest)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Response{};
      pollfd p{fd_.Get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
      if (n <= 0) return Response{};
      pending_.append(buf, static_cast<size_t>(n));
    }
    return r;
  }

  // True when the server closes the connection (nothing more arrives) within the limit.
  bool ClosedByServer(std::chrono::milliseconds limit = 10s) {
    std::string rest;
    bool closed = ReadUntilClosed(fd_.Get(), rest, limit);
    pending_ += rest;
    return closed && pending_.empty();
  }
  const std::string& Pending() const { return pending_; }

 private:
  UniqueFd fd_;
  std::string pending_;
};

inline std::string Get(const std::string& target, const std::string& host = "127.0.0.1",
                       const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// One request on a new connection; the response.
inline Response Exchange(uint16_t port, const std::string& request, bool headRequest = false) {
  Client c(port);
  if (!c.Connected() || !c.Send(request)) return Response{};
  return c.Receive(headRequest);
}

// Everything the server sends for `request` until it closes the connection.
inline std::string RawExchange(uint16_t port, const std::string& request, bool* closed = nullptr) {
  UniqueFd fd = Connect(port);
  std::string out;
  if (!fd.Valid()) return out;
  SendAll(fd.Get(), request);
  ::shutdown(fd.Get(), SHUT_WR);
  bool c = ReadUntilClosed(fd.Get(), out);
  if (closed) *closed = c;
  return out;
}

// A metabase under construction: the web service with its settings and sites.
class MetabaseBuilder {
 public:
  MetabaseBuilder() {
    mb_.Ensure(mb::kMachinePath, mb::kComputerClass);
    service_ = mb_.Create(mb::kWebServicePath, mb::kWebServiceClass);
  }
  MetabaseKey Service() { return service_; }
  MetabaseKey AddSite(const std::string& id, const std::vector<std::string>& bindings, const fs::path& root) {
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

// The w3svc program on a metabase; stopped (SIGTERM, then SIGKILL) when it goes.
class HostProcess {
 public:
  HostProcess(const fs::path& program, const fs::path& metabase, const fs::path& runtimeDir, const fs::path& logFile,
              std::map<std::string, std::string> env = {}, std::vector<std::string> extraArgs = {})
      : logFile_(logFile) {
    std::error_code ec;
    logStart_ = fs::exists(logFile, ec) ? fs::file_size(logFile, ec) : 0;
    env["IVL_RUNTIME_DIR"] = runtimeDir.string();
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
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
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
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
      for (std::string line; std::getline(in, line);) ready += line.find("]: worker ready:") != std::string::npos;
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

// Lines of the test filter's log, "<pid> <event> ...".
inline std::vector<std::string> LogLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(file));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace ivl::test
