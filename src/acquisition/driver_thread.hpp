// What a thread that calls into scanner drivers does so that a driver's faults stay the
// driver's.
//
// Signals: a network back end that writes to a socket whose server has gone (a cancel sent to
// a dead `saned`) raises SIGPIPE in the writing thread, and SIGPIPE's default action ends the
// whole process: the host with it. Blocked in that thread, the write fails with EPIPE instead
// and the back end reports an I/O error, which ends the job as a lost scanner does. Only the
// calling thread's mask changes (threads it starts inherit it), so the host's own signal
// handling stays as it is.
//
// Stale stack: SANE's `net` back end decodes a server's reply into a variable on its stack and
// reads it even when the reply never came (the server died between two pages): a pointer in it
// that the stack left behind is followed, and the process crashes. Each call is made on stack
// memory cleared just before, so that such a read finds zeros, which the back end takes for "no
// authorisation asked" and goes on to fail the call with an I/O error.
#pragma once

#include <functional>

namespace autotallix {

/// Blocks the driver's signals (SIGPIPE) in the calling thread, for the rest of its life.
void shieldFromDriverSignals() noexcept;

/// Runs `call` on stack memory cleared beforehand.
void callOnClearedStack(const std::function<void()>& call);

}  // namespace autotallix
