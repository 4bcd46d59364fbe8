#include "ocr/engine_memory.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace autotallix {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Measured with Tesseract 5.3: an engine holds about six times its model files and some
// sixteen megabytes besides; a page at work about four bytes a pixel of the page.
constexpr std::uint64_t kEngineBase = 16 * kMiB;
constexpr std::uint64_t kModelFactor = 6;
constexpr std::uint64_t kBytesPerPixel = 4;
// glibc gives each new thread an arena of its own, reserved at this size.
constexpr std::uint64_t kArena = 64 * kMiB;
// Left to the rest of the process (the host's own work goes on meanwhile).
constexpr std::uint64_t kReserve = 64 * kMiB;

std::uint64_t threadStack() {
  pthread_attr_t attr;
  std::size_t size = 8 * kMiB;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  return size;
}

// A number in a file of the proc or cgroup file systems; false for "max" and what is absent.
bool readNumber(const std::string& path, std::uint64_t& value) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text == "max") return false;
  try {
    value = std::stoull(text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::uint64_t memAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return UINT64_MAX;
}

// What the tightest memory.max of the process's control group and those above it leaves.
std::uint64_t cgroupRoom() {
  std::ifstream in("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  std::uint64_t room = UINT64_MAX;
  if (path.empty()) return room;
  while (true) {
    const std::string dir = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
    std::uint64_t max = 0, current = 0;
    if (readNumber(dir + "/memory.max", max) && readNumber(dir + "/memory.current", current)) {
      room = std::min(room, max > current ? max - current : 0);
    }
    if (path == "/" || path.empty()) break;
    const auto slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return room;
}

std::uint64_t addressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(in >> pages)) return 0;
  const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

WorkerNeed workerNeed(std::uint64_t modelBytes, std::uint64_t pagePixels) {
  WorkerNeed need;
  need.resident = kEngineBase + kModelFactor * modelBytes + kBytesPerPixel * pagePixels;
  need.addressSpace = need.resident + threadStack() + kArena;
  return need;
}

MemoryRoom memoryRoom() {
  MemoryRoom room;
  room.resident = std::min(memAvailable(), cgroupRoom());
  room.addressSpace = addressSpaceRoom();
  return room;
}

int workersThatFit(const MemoryRoom& room, const WorkerNeed& need, int wanted) {
  const auto fit = [](std::uint64_t space, std::uint64_t each) -> std::uint64_t {
    if (space == UINT64_MAX) return UINT64_MAX;
    if (space <= kReserve || each == 0) return space <= kReserve ? 0 : UINT64_MAX;
    return (space - kReserve) / each;
  };
  const std::uint64_t n = std::min(fit(room.resident, need.resident), fit(room.addressSpace, need.addressSpace));
  return static_cast<int>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(std::max(0, wanted))));
}

}  // namespace autotallix
