// The sockets of a database connection, held so that the filing's watchdog can shut them down.
//
// A driver does not say which sockets a connection uses; the ones that appear while it
// connects are its own. The watchdog runs on a thread of its own and must never act on the
// driver's descriptor numbers: the driver may close one at any moment (in a commit that fails,
// in a disconnect), and the number may be given at once to another socket (a look-up
// connection's), so a check of the number and a shutdown after it may hit another socket. So
// the connection holds descriptors of its own for the same sockets, taken on the connecting
// thread once the driver has returned, and the watchdog shuts those down: a shutdown through
// any descriptor of a socket ends the driver's I/O on it, and no one else closes or reuses ours.
// While the driver still connects (its sockets not known yet), the watchdog takes a descriptor
// of its own for each new socket from the kernel and checks and shuts down that one.
#pragma once

#include <sys/types.h>

#include <utility>
#include <vector>

namespace autotallix {

/// The sockets the process holds: (descriptor, inode), sorted.
using SocketList = std::vector<std::pair<int, ino_t>>;

/// The process's sockets now. Call it on the thread that drives the connection.
SocketList processSockets();

class HeldSockets {
 public:
  HeldSockets() = default;
  /// Descriptors of its own for the sockets that the process holds now and did not hold in
  /// `before`. Call it on the thread that drives the connection, between driver calls.
  static HeldSockets newSince(const SocketList& before);
  ~HeldSockets();
  HeldSockets(HeldSockets&& other) noexcept;
  HeldSockets& operator=(HeldSockets&& other) noexcept;
  HeldSockets(const HeldSockets&) = delete;
  HeldSockets& operator=(const HeldSockets&) = delete;

  /// Shuts every held socket down (both directions); from any thread while the object lives.
  void shutDown() const noexcept;
  std::size_t size() const noexcept { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

/// Shuts down the sockets that appeared since `before`, each through a descriptor of its own
/// that it checked first: for a connect still under way, from any thread.
void shutDownNewSockets(const SocketList& before) noexcept;

}  // namespace autotallix
