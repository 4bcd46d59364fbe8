// Whether the process is running out of file descriptors.
//
// A driver that cannot open a file or a pipe for want of descriptors says "I/O error" or
// "unsupported", and by the time it has returned it may have closed what it had opened. So a
// fault is taken for the process's own shortage when the descriptors are all but used up.
#pragma once

namespace autotallix {

/// EMFILE when fewer than a few descriptors are left below the process's limit (or none can be
/// opened to count them), else 0.
int descriptorShortage() noexcept;

}  // namespace autotallix
