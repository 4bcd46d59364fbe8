// autotallix::Message: one message a job reported.
#pragma once

#include <string>

namespace autotallix {

/// One message of a job, as the operator's box and the run log had it: `code` (0 the job
/// succeeded, 1 it failed or no scanner was found, 9 a run-time error caught by a step, else
/// the PDF conversion's result code), `text` (the listed text, as the run log has it) and
/// `detail` (more for a person, such as the system's own error text or the file concerned;
/// often empty).
struct Message {
  long code = 0;
  std::string text;
  std::string detail;

  bool operator==(const Message&) const = default;
};

}  // namespace autotallix
