// A TCP proxy between PostgreSQL clients and the test cluster that misbehaves on demand: the
// faults of a network or a server that the real server cannot show when asked.
//
//   pg_proxy LISTEN_PORT SERVER_PORT MODE STATEMENT [refuse-after]
//
// It forwards every connection on 127.0.0.1:LISTEN_PORT to 127.0.0.1:SERVER_PORT and reads the
// client's messages (the protocol's startup packets, then typed messages). The first simple
// query or Parse whose text begins with STATEMENT (without regard to case), in any connection,
// sets off MODE in that connection once; every other connection passes untouched:
//   pass        nothing happens
//   close       the statement is not forwarded; both sides are closed (the server rolls back)
//   drop-reply  the statement is forwarded, then both sides are closed: the server acts on it,
//               the client never hears (a connection lost just after COMMIT)
//   hold        the statement is not forwarded and nothing more passes either way; the sockets
//               stay open (a server that stops answering) until the client closes its side
//   hold-reply  the statement and what follows are forwarded, but nothing comes back
// With "refuse-after", every connection that comes after the mode went off is closed at once
// (a server that is gone). It prints "ready" once it listens and runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_mode;
std::string g_statement;
std::atomic<bool> g_fired{false};
bool g_refuseAfter = false;

int connectToServer(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint32_t bigEndian(const char* bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
}

bool startsWithStatement(const char* text, std::size_t size) {
  std::size_t at = 0;
  while (at < size && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (size - at < g_statement.size()) return false;
  for (std::size_t i = 0; i < g_statement.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[at + i])) != std::toupper(static_cast<unsigned char>(g_statement[i]))) {
      return false;
    }
  }
  return true;
}

// Whether a whole client message is the statement that sets the mode off.
bool isTrigger(const std::string& message) {
  if (message.size() < 5) return false;
  const char* body = message.data() + 5;
  const std::size_t size = message.size() - 5;
  if (message[0] == 'Q') return startsWithStatement(body, size);
  if (message[0] == 'P') {  // Parse: statement name, then the query text
    const std::size_t name = ::strnlen(body, size);
    return name < size && startsWithStatement(body + name + 1, size - name - 1);
  }
  return false;
}

void serve(int client, int serverPort) {
  const int server = connectToServer(serverPort);
  if (server < 0) {
    ::close(client);
    return;
  }
  std::string pending;      // client bytes not yet forwarded as whole messages
  bool startup = true;      // still in the untyped startup packets
  bool holding = false;     // nothing passes any more
  bool dropReplies = false; // server's bytes are thrown away
  char buffer[1 << 16];
  bool open = true;
  while (open) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, holding ? short(0) : short(POLLIN), 0}};
    if (::poll(fds, 2, -1) < 0) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;  // the client is gone: so is its server connection
      if (holding) continue;
      pending.append(buffer, static_cast<std::size_t>(got));
      while (open) {
        std::size_t length;
        if (startup) {
          if (pending.size() < 8) break;
          length = bigEndian(pending.data());
        } else {
          if (pending.size() < 5) break;
          length = 1 + bigEndian(pending.data() + 1);
        }
        if (pending.size() < length) break;
        const std::string message = pending.substr(0, length);
        pending.erase(0, length);
        if (startup) {
          // SSLRequest and GSSENCRequest come before the startup packet itself.
          const std::uint32_t code = bigEndian(message.data() + 4);
          startup = code == 80877103u || code == 80877104u;
        } else if (!g_fired.load() && isTrigger(message) && !g_fired.exchange(true)) {
          if (g_mode == "close") {
            open = false;
            break;
          }
          if (g_mode == "hold") {
            holding = true;
            pending.clear();
            break;
          }
          if (g_mode == "drop-reply") {
            sendAll(server, message.data(), message.size());
            open = false;
            break;
          }
          if (g_mode == "hold-reply") dropReplies = true;
        }
        if (!sendAll(server, message.data(), message.size())) open = false;
      }
    }
    if (open && !holding && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      if (!dropReplies && !sendAll(client, buffer, static_cast<std::size_t>(got))) break;
    }
  }
  ::close(server);
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "refuse-after") == 0)) {
    std::fprintf(stderr,
                 "usage: pg_proxy LISTEN_PORT SERVER_PORT pass|close|drop-reply|hold|hold-reply STATEMENT [refuse-after]\n");
    return 2;
  }
  g_refuseAfter = argc == 6;
  const int listenPort = std::atoi(argv[1]);
  const int serverPort = std::atoi(argv[2]);
  g_mode = argv[3];
  g_statement = argv[4];
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(listenPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    std::perror("pg_proxy: listen");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (g_refuseAfter && g_fired.load()) {
      ::close(client);
      continue;
    }
    std::thread(serve, client, serverPort).detach();
  }
}
