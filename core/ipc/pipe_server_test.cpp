/*
 * Drives TPipeServer with real clients to cover one-message delivery and 128-byte truncation,
 * silent connections, a custom worker class with a throwing handler, failure when no server
 * exists, many client processes at once, the 255-worker cap, destruction with an idle client, and
 * a second server waiting for the name. Each test runs inside its own TempRuntimeDir. Received
 * collects messages under a mutex because handlers run on worker threads.
 */
#include "core/ipc/pipe_server.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "core/ipc/pipe_client.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;
using testing::WaitUntil;

// Every message the server handed out, in arrival order.
class Received {
 public:
  // The handler captures this, so Received must outlive the server; the tests declare it before
  // the server.
  TPipeServer::MessageHandler Handler() {
    return [this](const std::string& msg) {
      std::lock_guard lock(lock_);
      messages_.push_back(msg);
    };
  }
  // Returns a copy taken under the lock, so callers never see a vector that is still growing.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(lock_);
    return messages_;
  }
  size_t Count() const { return Messages().size(); }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> messages_;
};

TEST(PipeServer, OneMessageRules) {
  TempRuntimeDir runtime;
  Received received;
  TPipeServer server(false, kPopupPipeName, received.Handler());
  ASSERT_TRUE(server.WaitListening(10000));

  int32_t written = -1;
  ASSERT_TRUE(SendPopupAlert("C04", &written));
  // "MSNPOPUP " (9 bytes) plus "C04" (3) plus " " (1) gives 13.
  EXPECT_EQ(written, 13);
  ASSERT_TRUE(WaitUntil([&] { return received.Count() == 1; }));

  // This worker receives nothing, and the handler is not called for it.
  MessageConnection silent;  // connects and closes without writing
  ASSERT_TRUE(silent.Connect(kPopupPipeName));
  silent.Close();

  std::string longMessage;
  // 200 characters cycling a to z; the server keeps only the first 128.
  for (int i = 0; i < 200; ++i) longMessage.push_back(static_cast<char>('a' + i % 26));
  ASSERT_TRUE(SendPipeMessage(kPopupPipeName, longMessage));
  ASSERT_TRUE(WaitUntil([&] { return received.Count() == 2; }));
  // Waiting for zero workers ensures the silent connection's worker has also finished before the
  // count is checked.
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveWorkers() == 0; }));

  const auto messages = received.Messages();
  ASSERT_EQ(messages.size(), 2u) << "the empty connection calls nothing";
  EXPECT_EQ(messages[0], "MSNPOPUP C04 ");
  EXPECT_EQ(messages[1], longMessage.substr(0, 128));
}

// A worker class of our own, as the console derives one.
class CountingWorker : public TPipeWorkThread {
 public:
  using TPipeWorkThread::TPipeWorkThread;
  // A static atomic, because the server creates the workers on its own threads; it is reset at the
  // start of the test.
  static inline std::atomic<int> handled{0};

 protected:
  void HandleMessage(const std::string& msg) override {
    if (msg == "throw") throw std::runtime_error("handler failed");
    ++handled;
  }
};

TEST(PipeServer, WorkerClassAndFailingHandler) {
  TempRuntimeDir runtime;
  CountingWorker::handled = 0;
  TPipeServer server(false, "worker_pipe", PipeWorkThreadClass<CountingWorker>());
  ASSERT_TRUE(server.WaitListening(10000));
  // The first handler throws. Its worker swallows the exception and the server keeps serving, so
  // only "fine" is counted.
  ASSERT_TRUE(SendPipeMessage("worker_pipe", "throw"));
  ASSERT_TRUE(SendPipeMessage("worker_pipe", "fine"));
  EXPECT_TRUE(WaitUntil([] { return CountingWorker::handled == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return server.ActiveWorkers() == 0; }));
}

TEST(PipeServer, ClientFailsAtOnceWithoutServer) {
  TempRuntimeDir runtime;
  int32_t written = -1;
  EXPECT_FALSE(SendPipeMessage(kPopupPipeName, "MSNPOPUP C07 ", &written));
  // With no listener, the connect fails at once with ERROR_FILE_NOT_FOUND and written stays 0.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(written, 0);
}

TEST(PipeServer, ManyClientProcessesAtOnce) {
  TempRuntimeDir runtime;
  constexpr int kClients = 8;
  constexpr int kEach = 25;
  // Each child blocks reading one byte from this pipe; the parent writes kClients bytes once the
  // server listens.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // The clients are forked before the server starts its threads.
  std::vector<pid_t> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(ForkChild([&, c] {
      char byte;
      if (::read(go[0], &byte, 1) != 1) return 1;
      for (int i = 0; i < kEach; ++i) {
        const std::string message =
            "MSNPOPUP C" + std::to_string(c) + "-" + std::to_string(i) + " ";
        // A busy queue loses the alert, as for the filter; the test retries to count them all.
        bool sent = false;
        // Up to 2000 attempts with 1 ms pauses cover times when the listen queue is full.
        for (int attempt = 0; attempt < 2000 && !sent; ++attempt) {
          sent = SendPipeMessage(kPopupPipeName, message);
          if (!sent) ::usleep(1000);
        }
        // Exit code 1 means the start byte could not be read, and 2 means a send gave up; the
        // parent expects 0 from every child.
        if (!sent) return 2;
      }
      return 0;
    }));
  }
  Received received;
  {
    // The server is scoped so that its destructor waits for all workers before the messages are
    // examined.
    TPipeServer server(false, kPopupPipeName, received.Handler());
    ASSERT_TRUE(server.WaitListening(10000));
    const std::string start(kClients, 'g');
    ASSERT_EQ(::write(go[1], start.data(), start.size()), kClients);
    for (pid_t client : clients) EXPECT_EQ(WaitChild(client), 0);
    EXPECT_TRUE(WaitUntil([&] { return received.Count() == kClients * kEach; }));
  }
  std::map<std::string, int> seen;
  for (const auto& message : received.Messages()) ++seen[message];
  // 8 clients times 25 messages give 200 distinct texts, and each must arrive exactly once.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients * kEach));
  for (const auto& [message, count] : seen) EXPECT_EQ(count, 1) << message;
  ::close(go[0]);
  ::close(go[1]);
}

TEST(PipeServer, AtMost255ConnectionsServedAtOnce) {
  TempRuntimeDir runtime;
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> handled{0};
  // The handler blocks until open is set, so every accepted connection keeps its worker alive.
  TPipeServer server(false, "limit_pipe", [&](const std::string&) {
    std::unique_lock lock(gate);
    opened.wait(lock, [&] { return open; });
    ++handled;
  });
  ASSERT_TRUE(server.WaitListening(10000));
  // 300 exceeds 255, so the connections beyond the cap stay queued until workers finish; the retry
  // loop absorbs any refusals.
  constexpr int kSent = 300;
  for (int i = 0; i < kSent; ++i) {
    bool sent = false;
    for (int attempt = 0; attempt < 5000 && !sent; ++attempt) {
      sent = SendPipeMessage("limit_pipe", "m");
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sent) << i;
  }
  // The count must reach exactly kPipeMaxInstances with none handled yet, showing that the server
  // stops accepting at the cap.
  EXPECT_TRUE(WaitUntil([&] { return server.ActiveWorkers() == kPipeMaxInstances; }));
  EXPECT_EQ(server.ActiveWorkers(), kPipeMaxInstances);
  EXPECT_EQ(handled, 0);
  {
    std::lock_guard lock(gate);
    open = true;
  }
  opened.notify_all();
  // Once the gate opens, workers finish and free slots, and the queued connections are then
  // accepted until all 300 are handled.
  EXPECT_TRUE(WaitUntil([&] { return handled == kSent; }));
}

TEST(PipeServer, DestroyedWhileAClientNeverWrites) {
  TempRuntimeDir runtime;
  Received received;
  // idle is declared outside the server's scope, so it is still connected, without writing, while
  // the server is destroyed.
  MessageConnection idle;
  {
    TPipeServer server(false, kPopupPipeName, received.Handler());
    ASSERT_TRUE(server.WaitListening(10000));
    ASSERT_TRUE(idle.Connect(kPopupPipeName));
    EXPECT_TRUE(WaitUntil([&] { return server.ActiveWorkers() == 1; }));
  }  // must not wait for the idle client
  EXPECT_EQ(received.Count(), 0u);
}

TEST(PipeServer, SecondServerWaitsForTheName) {
  TempRuntimeDir runtime;
  Received first;
  Received second;
  auto one = std::make_unique<TPipeServer>(false, kPopupPipeName, first.Handler());
  ASSERT_TRUE(one->WaitListening(10000));
  TPipeServer two(false, kPopupPipeName, second.Handler());
  // The name is taken, so the second server keeps retrying and is not listening within 100 ms.
  EXPECT_FALSE(two.WaitListening(100));
  // Destroying the first server frees the name, and the second server's next retry takes it.
  one.reset();
  ASSERT_TRUE(two.WaitListening(10000));
  ASSERT_TRUE(SendPipeMessage(kPopupPipeName, "x"));
  EXPECT_TRUE(WaitUntil([&] { return second.Count() == 1; }));
}

}  // namespace
}  // namespace ivl
