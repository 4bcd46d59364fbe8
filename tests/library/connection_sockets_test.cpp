// The hand-over between a connection's driver and the filing's watchdog: the watchdog shuts
// the connection's sockets down at the deadline while the driver may close its descriptor at
// that very moment and another connection may get the same number at once. Real TCP sockets
// on the loopback interface stand for the driver's; the driver's close comes at the deadline,
// a few hundred times, so that ThreadSanitizer sees every ordering (the concurrency label puts
// this test in its run).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "library/connection_sockets.hpp"
#include "library/filing_deadline.hpp"

namespace autotallix {
namespace {

using std::chrono::milliseconds;

// A listening socket on 127.0.0.1, and clients connected to it.
class Loopback {
 public:
  Loopback() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 64), 0);
    socklen_t length = sizeof address_;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~Loopback() { ::close(listener_); }
  // A connected client and the server's end of it.
  std::pair<int, int> connection() const {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0);
    return {client, ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)};
  }

 private:
  int listener_ = -1;
  sockaddr_in address_{};
};

// A driver's read that the deadline must end: one that is not ended fails after 10 s rather
// than hanging the test. 0: the socket was shut down.
ssize_t readUntilShutDown(int fd) {
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte = 0;
  return ::recv(fd, &byte, 1, 0);
}

// True when a byte sent on `from` arrives on `to`: neither end is shut down.
bool carries(int from, int to) {
  const char sent = 'x';
  char received = 0;
  return ::send(from, &sent, 1, MSG_NOSIGNAL) == 1 && ::recv(to, &received, 1, 0) == 1 && received == sent;
}

// The established connection: the watchdog shuts down the held sockets while the driver
// closes its descriptor and the next connection takes the number. The next connection is
// never touched, and a driver still reading is woken.
TEST(ConnectionSockets, TheDeadlineNeverShutsDownASocketThatTookTheNumber) {
  const Loopback server;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const SocketList before = processSockets();
    const auto [driverFd, serverEnd] = server.connection();
    const HeldSockets held = HeldSockets::newSince(before);
    ASSERT_EQ(held.size(), 2u);  // the client and the server's end: both new
    const bool driverCloses = round % 2 == 0;
    int next = -1, nextServerEnd = -1;
    {
      const FilingDeadline deadline(milliseconds(driverCloses ? 2 : 50));
      const FilingDeadline::Guard guard(&deadline, [&held] { held.shutDown(); });
      if (driverCloses) {
        // The driver ends the connection itself at about the deadline, and a new connection
        // (the look-up's) gets the freed number.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 10 * (round % 200)));
        ::close(driverFd);
        std::tie(next, nextServerEnd) = server.connection();
      } else {
        // The driver waits on its socket: the deadline wakes it.
        EXPECT_EQ(readUntilShutDown(driverFd), 0);
        ::close(driverFd);
      }
    }
    if (driverCloses) {
      EXPECT_TRUE(carries(next, nextServerEnd));
      EXPECT_TRUE(carries(nextServerEnd, next));
      ::close(next);
      ::close(nextServerEnd);
    }
    ::close(serverEnd);
  }
}

// A connect still under way: the sockets that appeared since it began are shut down, each
// checked through a descriptor of the watchdog's own; the sockets the process had before
// are left alone, also when the driver closes its own at that moment.
TEST(ConnectionSockets, AConnectUnderWayLosesOnlyItsOwnSockets) {
  const Loopback server;
  const auto [earlier, earlierServerEnd] = server.connection();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const SocketList before = processSockets();
    const bool driverCloses = round % 2 == 0;
    std::pair<int, int> connecting{-1, -1};
    {
      // A connect that waits gets the time to make its socket before the deadline.
      const FilingDeadline deadline(milliseconds(driverCloses ? 2 : 300));
      const FilingDeadline::Guard guard(&deadline, [&before] { shutDownNewSockets(before); });
      connecting = server.connection();
      if (driverCloses) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 50 * (round % 40)));
        ::close(connecting.first);
        connecting.first = -1;
      } else {
        EXPECT_EQ(readUntilShutDown(connecting.first), 0);  // woken by the deadline
      }
    }
    if (connecting.first >= 0) ::close(connecting.first);
    ::close(connecting.second);
    EXPECT_TRUE(carries(earlier, earlierServerEnd));
  }
  ::close(earlier);
  ::close(earlierServerEnd);
}

}  // namespace
}  // namespace autotallix
