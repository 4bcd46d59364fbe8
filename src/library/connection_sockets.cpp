#include "library/connection_sockets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace autotallix {
namespace {

// The descriptor numbers in /proc/self/fd, without touching the descriptors themselves.
template <typename Visit>
void eachDescriptorNumber(Visit&& visit) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) visit(fd);
  }
  ::closedir(dir);
}

bool isSocket(int fd, ino_t* inode) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  *inode = info.st_ino;
  return true;
}

// The inode of the socket the link /proc/self/fd/N names ("socket:[12345]"), or 0: read from
// the link, so that the descriptor itself is not used.
ino_t socketInodeOf(int fd) {
  std::array<char, 64> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (length <= 0 || std::strncmp(target.data(), "socket:[", 8) != 0) return 0;
  return static_cast<ino_t>(std::strtoull(target.data() + 8, nullptr, 10));
}

// A descriptor of this process's own for whatever file descriptor `fd` holds at this instant
// (pidfd_getfd takes it in the kernel in one step); -1 when there is none or the kernel cannot.
int ownDescriptorFor(int pidfd, int fd) {
#ifdef SYS_pidfd_getfd
  if (pidfd >= 0) return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
#endif
  (void)pidfd;
  (void)fd;
  return -1;
}

int openOwnPidfd() {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
#else
  return -1;
#endif
}

bool knownBefore(const SocketList& before, ino_t inode) {
  return std::any_of(before.begin(), before.end(), [inode](const auto& socket) { return socket.second == inode; });
}

}  // namespace

SocketList processSockets() {
  SocketList sockets;
  eachDescriptorNumber([&](int fd) {
    ino_t inode = 0;
    if (isSocket(fd, &inode)) sockets.emplace_back(fd, inode);
  });
  std::sort(sockets.begin(), sockets.end());
  return sockets;
}

HeldSockets HeldSockets::newSince(const SocketList& before) {
  HeldSockets held;
  for (const auto& [fd, inode] : processSockets()) {
    if (knownBefore(before, inode)) continue;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0) held.fds_.push_back(own);
  }
  return held;
}

HeldSockets::~HeldSockets() {
  for (const int fd : fds_) ::close(fd);
}

HeldSockets::HeldSockets(HeldSockets&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }

HeldSockets& HeldSockets::operator=(HeldSockets&& other) noexcept {
  if (this != &other) {
    for (const int fd : fds_) ::close(fd);
    fds_ = std::move(other.fds_);
    other.fds_.clear();
  }
  return *this;
}

void HeldSockets::shutDown() const noexcept {
  for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

void shutDownNewSockets(const SocketList& before) noexcept {
  const int pidfd = openOwnPidfd();
  if (pidfd < 0) return;  // a kernel without pidfd_getfd: the driver's login time-out holds
  eachDescriptorNumber([&](int fd) {
    const ino_t linked = socketInodeOf(fd);
    if (linked == 0 || knownBefore(before, linked)) return;
    const int own = ownDescriptorFor(pidfd, fd);
    if (own < 0) return;
    // The check and the shutdown are on the same socket, the one this descriptor holds.
    ino_t inode = 0;
    if (isSocket(own, &inode) && inode == linked) ::shutdown(own, SHUT_RDWR);
    ::close(own);
  });
  ::close(pidfd);
}

}  // namespace autotallix
