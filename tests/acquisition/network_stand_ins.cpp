#include "network_stand_ins.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace autotallix::test {
namespace {

constexpr int kSanePort = 6566;

// Brings the namespace's loopback up; an error text, or empty.
std::string loopbackUp() {
  // The socket carries no traffic: it is only a handle for the interface ioctls.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  // A new namespace starts with its loopback down. The flags are read first so that setting the
  // two bits keeps the others.
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("cannot read the loopback's flags: ") + std::strerror(errno);
  } else {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = std::string("cannot bring the loopback up: ") + std::strerror(errno);
  }
  ::close(fd);
  return error;
}

// Entered before main, while the process has one thread: every thread and child started later
// is in the namespace too.
struct Namespace {
  // True only if both the unshare and the loopback set-up succeeded; otherwise whyNot holds the
  // reason.
  bool entered = false;
  std::string whyNot;
  Namespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
      whyNot = std::string("no network namespace of its own can be made here (unshare: ") + std::strerror(errno) +
               "): saned would need port 6566 of the machine's own 127.0.0.1";
      return;
    }
    whyNot = loopbackUp();
    entered = whyNot.empty();
  }
};
// A function-local static is built on the first call, so the namespace is entered once, whoever
// asks first.
const Namespace& privateNetwork() {
  static const Namespace instance;
  return instance;
}
// Initialising this constant is what makes the first call happen before main.
const bool enteredAtStart = privateNetwork().entered;

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Polls every 20 ms and throws after 30 seconds. The condition is tested before the clock, so one
// that already holds returns without sleeping.
template <typename Ready>
void waitFor(Ready ready, const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error(what + " did not start within 30 seconds");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The temporary stream closes at the end of the statement, so the text is written out before a
// server that reads it starts.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

bool PrivateNetwork::entered() { return enteredAtStart && privateNetwork().entered; }
const std::string& PrivateNetwork::whyNot() { return privateNetwork().whyNot; }

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : environment) {
    // The name keeps its "=", so "SANE_CONFIG_DIR=" replaces exactly that variable and not a
    // longer name that begins alike. Each entry must contain a "=".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(entry);
  }
  // The pointer arrays are built before the fork, as the child of a process with threads may only
  // make async-signal-safe calls until execve. They point into argv and env, which must stay
  // unchanged until then.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  // A failed execve shows only as exit code 127 in the child; the constructor still returns, and
  // the caller's wait for readiness times out. Standard error stays the parent's.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);  // also here, so that a kill right after the fork reaches the group
}

ServerProcess::~ServerProcess() { kill(); }

void ServerProcess::kill() noexcept {
  // Makes a second call harmless, such as the destructor's after a test's own kill. With pid_ at
  // -1, the negated value would name process 1 instead of a group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(-pid_, SIGCONT);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ServerProcess::freeze() noexcept {
  if (pid_ > 0) ::kill(-pid_, SIGSTOP);
}

EsclScanner::EsclScanner(const std::filesystem::path& work, const std::filesystem::path& config, const Script& script)
    : log_(work / "escl.log") {
  const std::filesystem::path portFile = work / "escl.port";
  // The file's existence is the ready signal, so one left by an earlier run in the same folder
  // would end the wait at once with an old port.
  std::filesystem::remove(portFile);
  std::filesystem::remove(log_);
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/python3", AUTOTALLIX_SOURCE_DIR "/tests/acquisition/escl_scanner.py",
                               "--port-file", portFile.string(), "--log", log_.string(), "--sheets",
                               std::to_string(script.sheets), "--modes", script.modes, "--resolutions",
                               script.resolutions, "--fault", script.fault},
      std::vector<std::string>{});
  // If this throws, process_ already owns the child, and its destruction ends it.
  waitFor([&] { return std::filesystem::exists(portFile); }, "the eSCL scanner");
  const int port = std::stoi(readFile(portFile));
  std::filesystem::create_directories(config);
  writeText(config / "dll.conf", "airscan\n");
  writeText(config / "airscan.conf", "[devices]\n\"Tallix eSCL\" = http://127.0.0.1:" + std::to_string(port) +
                                         "/eSCL, eSCL\n\n[options]\ndiscovery = disable\n");
}

std::vector<std::string> EsclScanner::log() const {
  std::vector<std::string> lines = split(readFile(log_), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Saned::Saned(const std::filesystem::path& work, const std::filesystem::path& config) {
  if (!PrivateNetwork::entered()) throw std::runtime_error("saned needs a network of its own: " + PrivateNetwork::whyNot());
  const std::filesystem::path served = work / "saned";
  std::filesystem::create_directories(served);
  writeText(served / "dll.conf", "test\n");
  writeText(served / "saned.conf", "127.0.0.1\n");
  // The project's test scanner, with resolutions in steps of 100 dpi and a page that takes a
  // few tenths of a second, as over a real network.
  std::string testConf = readFile(AUTOTALLIX_SOURCE_DIR "/tests/sane/test.conf");
  // A key matches as a prefix at the start of a line. "resolution " has a trailing space so that
  // it takes only that setting, while "read-limit" also takes "read-limit-size", and "read-delay"
  // also "read-delay-duration". The values appended below are then the only ones.
  for (const char* key : {"resolution_min", "resolution_max", "resolution_quant", "resolution ", "read-limit",
                          "read-delay"}) {
    std::vector<std::string> kept;
    for (const std::string& line : split(testConf, '\n')) {
      if (line.rfind(key, 0) != 0) kept.push_back(line);
    }
    testConf.clear();
    for (const std::string& line : kept) testConf += line + "\n";
  }
  testConf +=
      "resolution_min 100.0\nresolution_max 600.0\nresolution_quant 100.0\nresolution 100.0\n"
      "read-limit true\nread-limit-size 65536\nread-delay true\nread-delay-duration 4000\n";
  writeText(served / "test.conf", testConf);
  std::filesystem::create_directories(config);
  writeText(config / "dll.conf", "net\n");
  writeText(config / "net.conf", "connect_timeout = 5\n127.0.0.1\n");
  // Must come before the start: an earlier server still listening would satisfy the wait below in
  // place of the new one.
  waitFor([] { return !accepts(kSanePort); }, "the port of an earlier saned to be free");
  // This SANE_CONFIG_DIR replaces the one inherited from the test, so saned reads the served
  // folder, with the test back end, and not the client's, which names net.
  process_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/sbin/saned", "-l", "-b", "127.0.0.1", "-p", std::to_string(kSanePort)},
      // saned's own test back end cancels its readers as the test processes' would, so it
      // gets their mend too (see deferred_cancel.cpp), whatever this program is built with.
      std::vector<std::string>{"SANE_CONFIG_DIR=" + served.string(),
                               std::string("LD_PRELOAD=") + AUTOTALLIX_DEFERRED_CANCEL_LIBRARY});
  waitFor([] { return accepts(kSanePort); }, "saned");
}

}  // namespace autotallix::test
