// How many recognition engines the process has room for.
//
// A Tesseract engine with its languages and a page at work takes tens of megabytes; fifteen of
// them started on a machine, in a container or under an address-space limit (`ulimit -v`) that
// has no room for them fail where the engine's libraries do not check their allocations, and a
// host's process dies. The text layer therefore starts only as many workers as the tightest of
// the process's limits leaves room for: its address space (RLIMIT_AS), its control group's
// memory.max, and the memory the system has available.
#pragma once

#include <cstdint>

namespace autotallix {

/// What one worker needs: resident memory, and address space (its thread's stack and the
/// allocator's arena for the thread come on top of what it uses).
struct WorkerNeed {
  std::uint64_t resident = 0;
  std::uint64_t addressSpace = 0;
};

/// The need of a worker whose engine loads model files of `modelBytes` in all and whose
/// largest page has `pagePixels` pixels.
WorkerNeed workerNeed(std::uint64_t modelBytes, std::uint64_t pagePixels);

/// Room the process has now; UINT64_MAX where nothing bounds it.
struct MemoryRoom {
  std::uint64_t resident = UINT64_MAX;
  std::uint64_t addressSpace = UINT64_MAX;
};

MemoryRoom memoryRoom();

/// How many more workers of `need` fit into `room` (0 to `wanted`).
int workersThatFit(const MemoryRoom& room, const WorkerNeed& need, int wanted);

}  // namespace autotallix
