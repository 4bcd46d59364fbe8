// Threads that call into a scanner driver keep the driver's signals to themselves. A network
// back end that writes to a socket whose server has gone (a cancel sent to a dead `saned`)
// raises SIGPIPE in the writing thread, and SIGPIPE's default action ends the whole process:
// the host with it. Blocked in that thread, the write fails with EPIPE instead and the back end
// reports an I/O error, which ends the job as a lost scanner does. Only the calling thread's
// mask changes (threads it starts inherit it), so the host's own signal handling stays as it is.
#pragma once

namespace autotallix {

/// Blocks the driver's signals (SIGPIPE) in the calling thread, for the rest of its life.
void shieldFromDriverSignals() noexcept;

}  // namespace autotallix
