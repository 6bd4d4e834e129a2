#include "w3svc/unavailable_responder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "w3svc/host_responses.h"

namespace ivl {

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may take to send its request head, and then to close after the answer.
constexpr auto kHeadWait = std::chrono::seconds(2);
constexpr auto kCloseWait = std::chrono::seconds(1);
// Connections held at once; more wait in the queue.
constexpr size_t kMaxHeld = 256;
constexpr size_t kMaxHead = 16 * 1024;

std::string UnavailableAnswer() {
  std::string out;
  AppendErrorPage({.status = 503}, false, out);
  return out;
}

struct Held {
  UniqueFd fd;
  Clock::time_point deadline;
  size_t read = 0;
  std::string tail;  // the last bytes read, to find the end of the head across reads
  bool answered = false;
  bool done = false;
};

// Sends the answer and ends our side: the client reads it, then closes, and we close after it
// (a close with its bytes unread would reset the connection and could lose the answer).
void Answer(Held& held) {
  const std::string answer = UnavailableAnswer();
  [[maybe_unused]] const ssize_t n =
      ::send(held.fd.Get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(held.fd.Get(), SHUT_WR);
  held.answered = true;
  held.deadline = Clock::now() + kCloseWait;
}

// Reads what the client sent; false once the connection is done with.
bool ReadFrom(Held& held) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(held.fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      if (!held.answered && n == 0) Answer(held);  // a client that sent all it will
      return false;
    }
    if (held.answered) continue;
    held.read += static_cast<size_t>(n);
    held.tail.append(buffer, static_cast<size_t>(n));
    if (held.tail.find("\r\n\r\n") != std::string::npos || held.read >= kMaxHead) {
      Answer(held);
      continue;
    }
    if (held.tail.size() > 3) held.tail.erase(0, held.tail.size() - 3);
  }
}

}  // namespace

UnavailableResponder::UnavailableResponder(std::vector<int> listenFds)
    : listenFds_(std::move(listenFds)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // An accept that finds the queue empty (a worker came first) must not wait.
  for (const int fd : listenFds_) {
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) == 0)
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  thread_ = std::thread([this] { Run(); });
}

UnavailableResponder::~UnavailableResponder() {
  stopping_.store(true);
  Wake();
  if (thread_.joinable()) thread_.join();
}

void UnavailableResponder::SetAnswering(bool answering) {
  if (answering_.exchange(answering) != answering) Wake();
}

void UnavailableResponder::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void UnavailableResponder::Run() {
  std::vector<Held> held;
  std::vector<pollfd> polled;
  while (!stopping_.load()) {
    const bool taking = answering_.load() && held.size() < kMaxHeld;
    polled.clear();
    polled.push_back({wake_.Get(), POLLIN, 0});
    for (const Held& h : held) polled.push_back({h.fd.Get(), POLLIN, 0});
    if (taking)
      for (const int fd : listenFds_) polled.push_back({fd, POLLIN, 0});
    int timeout = -1;  // until woken or a connection comes
    if (!held.empty()) {
      auto first = held.front().deadline;
      for (const Held& h : held) first = std::min(first, h.deadline);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    if ((polled[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
    }
    for (size_t i = 0; i < held.size(); ++i)
      if (polled[1 + i].revents != 0) held[i].done = !ReadFrom(held[i]);
    for (size_t i = 0; taking && i < listenFds_.size(); ++i) {
      if ((polled[1 + held.size() + i].revents & POLLIN) == 0) continue;
      while (answering_.load() && held.size() < kMaxHeld) {
        const int client = ::accept4(listenFds_[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;  // none left, or a worker took it
        Held& taken = held.emplace_back();
        taken.fd.Reset(client);
        taken.deadline = Clock::now() + kHeadWait;
        // Its request is usually there already (the sockets hand over a connection with data).
        held.back().done = !ReadFrom(held.back());
      }
    }
    const auto now = Clock::now();
    for (Held& h : held) {
      if (h.done || h.deadline > now) continue;
      if (h.answered) {
        h.done = true;
      } else {
        Answer(h);  // no whole head in time: answered all the same
      }
    }
    std::erase_if(held, [](const Held& h) { return h.done; });
  }
}

}  // namespace ivl
