// autotallix::RuntimeError: what a call that cannot run throws.
//
//   try {
//     status = scanner.fnTallixCmd(folder, name);
//   } catch (const autotallix::RuntimeError& error) {
//     std::cerr << "error " << error.number() << ": " << error.description() << '\n';
//   }
//
// The number is the one a Basic run time gives the same condition (6 Overflow, 9 Subscript
// out of range, 13 Type mismatch, 53 File not found, 70 Permission denied, 76 Path not found,
// 94 Invalid use of Null, ...); the component's own conditions have numbers from 1000 up. The
// README lists every number with what it means and what to do. `what()` gives the description.
#pragma once

#include <autotallix/export.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace autotallix {

class AUTOTALLIX_API RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  int number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }

 private:
  int number_;
  std::string description_;
};

}  // namespace autotallix
