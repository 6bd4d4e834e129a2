/*
 * Tests of the message channel, each in its own runtime directory from TempRuntimeDir so that
 * socket paths never clash between tests. They check that a client fails at once when nobody
 * listens, that each accepted connection yields one message cut to the receive buffer and then 0,
 * that a full listen queue refuses rather than blocks, that a second listener on a name fails
 * while a stale socket file is replaced, and that Wake ends an Accept.
 */
#include "platform/ipc/message_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::TempRuntimeDir;

TEST(MessageSocket, ClientWithoutListenerFailsAtOnce) {
  TempRuntimeDir runtime;
  MessageConnection client;
  EXPECT_FALSE(client.Connect("msn_popup_pipe"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(MessageSocket, OneMessagePerConnectionCutToTheBuffer) {
  TempRuntimeDir runtime;
  MessageListener listener;
  ASSERT_TRUE(listener.Listen("msn_popup_pipe", 8));
  EXPECT_EQ(listener.Path(), runtime.Dir() + "/msn_popup_pipe");

  // The 200-byte message is longer than the 128-byte buffer; substr(0, 128) leaves the short
  // message whole and cuts this one to its first 128 bytes, which is what Receive must return.
  const std::string longMessage(200, 'x');
  for (const std::string& message : {std::string("MSNPOPUP C04 "), longMessage}) {
    MessageConnection client;
    ASSERT_TRUE(client.Connect("msn_popup_pipe"));
    EXPECT_EQ(client.Send(message), static_cast<int32_t>(message.size()));
    // The client closes before the listener accepts, yet the test expects the sent message to
    // still be read from the accepted connection.
    client.Close();

    MessageConnection served = listener.Accept(5000);
    ASSERT_TRUE(served.IsOpen());
    char buffer[128];
    const int32_t n = served.Receive(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), message.substr(0, 128));
    // The 72 bytes cut off are not delivered as a further message: the next read only sees the
    // peer's close.
    EXPECT_EQ(served.Receive(buffer, sizeof buffer), 0) << "the rest is gone with the message";
  }

  // A client that connects and closes without sending: Receive gives 0, not -1.
  MessageConnection silent;
  ASSERT_TRUE(silent.Connect("msn_popup_pipe"));
  silent.Close();
  MessageConnection served = listener.Accept(5000);
  ASSERT_TRUE(served.IsOpen());
  char buffer[128];
  EXPECT_EQ(served.Receive(buffer, sizeof buffer), 0);
}

TEST(MessageSocket, FullQueueFailsWithoutWaiting) {
  TempRuntimeDir runtime;
  MessageListener listener;
  // Backlog 1 and nothing accepted, so the queue fills within the 64 tries; the loop stops at the
  // first refusal.
  ASSERT_TRUE(listener.Listen("busy", 1));
  std::vector<MessageConnection> clients;
  bool busy = false;
  for (int i = 0; i < 64 && !busy; ++i) {
    MessageConnection client;
    if (client.Connect("busy")) {
      clients.push_back(std::move(client));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
      busy = true;
    }
  }
  EXPECT_TRUE(busy) << "a full listen queue must refuse, not block";
}

TEST(MessageSocket, OneListenerPerNameAndStaleSocketReplaced) {
  TempRuntimeDir runtime;
  {
    MessageListener first;
    ASSERT_TRUE(first.Listen("chan", 4));
    MessageListener second;
    EXPECT_FALSE(second.Listen("chan", 4));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  }
  // A listener that crashed leaves its socket file; nobody answers it.
  const std::string path = MessageSocketPath("chan");
  // Bound but never listening and then closed: the socket file stays with nobody behind it, and
  // Connect must report it like a missing file.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  MessageConnection client;
  EXPECT_FALSE(client.Connect("chan"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  MessageListener replacement;
  // Listen replaces the stale file, so the same client object that failed now connects.
  ASSERT_TRUE(replacement.Listen("chan", 4));
  EXPECT_TRUE(client.Connect("chan"));
}

TEST(MessageSocket, WakeEndsAnAcceptAtOnce) {
  TempRuntimeDir runtime;
  MessageListener listener;
  ASSERT_TRUE(listener.Listen("w", 4));
  // Wake comes before Accept, so the 60-second Accept must still return at once with WAIT_TIMEOUT.
  listener.Wake();
  EXPECT_FALSE(listener.Accept(60000).IsOpen());
  EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
}

}  // namespace
}  // namespace ivl
