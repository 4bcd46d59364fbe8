// Network scanners for the tests, at their real interfaces: the project's eSCL scanner
// (escl_scanner.py) behind SANE's `airscan` back end, and SANE's own `saned` serving the test
// back end to SANE's `net` back end. Both listen on 127.0.0.1 only, start inside a test and are
// ended with everything they started (their process group) when the object goes.
//
// This `net` back end always connects to the port of the "sane-port" service (6566) and takes
// none in net.conf, so `saned` needs 6566 on 127.0.0.1 to itself. A test program that links
// this file enters a network namespace of its own before main (it needs the right to, as root
// has): its 127.0.0.1 is then private, and tests running side by side never meet on a port.
// Where that is refused, `PrivateNetwork::whyNot()` says why and the saned tests skip, saying so.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace autotallix::test {

struct PrivateNetwork {
  /// True when this process has a loopback of its own.
  static bool entered();
  /// Why it has not (empty when it has).
  static const std::string& whyNot();
};

/// A program run in a process group of its own. Killed (the whole group) and reaped when the
/// object goes.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// SIGKILL to the group, then reaped: the server dies as a crashed one does.
  void kill() noexcept;
  /// SIGSTOP to the group: the server's sockets stay open and nothing answers.
  void freeze() noexcept;
  bool running() const noexcept { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

/// The eSCL scanner stand-in, and a SANE configuration in `config` that reaches it through
/// `airscan` as its only device ("Tallix eSCL", discovery off).
class EsclScanner {
 public:
  struct Script {
    int sheets = 5;
    std::string modes = "Grayscale8,RGB24";  // eSCL colour modes; no black and white
    std::string resolutions = "100,200,300,600";
    std::string fault;  // "jam@3", "stall@3", "cut@3", "off@3": see escl_scanner.py
  };
  EsclScanner(const std::filesystem::path& work, const std::filesystem::path& config, const Script& script);
  /// The stand-in's log (one line a request that matters).
  std::vector<std::string> log() const;
  ServerProcess& process() { return *process_; }

 private:
  std::filesystem::path log_;
  std::unique_ptr<ServerProcess> process_;
};

/// `saned` on 127.0.0.1:6566 serving the SANE test back end (its configuration in `work`:
/// resolutions 100 to 600 dpi in steps of 100, pages slowed a little so that a test can act
/// in the middle of a batch), and a SANE configuration in `config` that reaches it through
/// `net`. Requires PrivateNetwork::entered().
class Saned {
 public:
  Saned(const std::filesystem::path& work, const std::filesystem::path& config);
  ServerProcess& process() { return *process_; }

 private:
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace autotallix::test
