// The resolution table: seven slots indexed 0 to 6; slots 0 to 5 hold 150 to 400 dots per
// inch in steps of 50, slot 6 is never filled and reads as 0. The setting "DPI" is an index
// into this table, and the dialog's resolution list shows the six filled slots in this order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace autotallix {

class ResolutionTable {
 public:
  static constexpr int kSlots = 7;
  static constexpr int kFilled = 6;

  /// Writes 150, 200, 250, 300, 350 and 400 into slots 0 to 5.
  void fill() {
    for (int i = 0; i < kFilled; ++i) slots_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(150 + 50 * i);
  }

  /// The resolution in slot `index`; an empty slot reads as 0. An index outside 0 to 6 raises
  /// error 9 (Subscript out of range).
  std::int32_t at(std::int32_t index) const {
    if (index < 0 || index >= kSlots) {
      throw RuntimeError(err::SubscriptOutOfRange,
                         "Subscript out of range: resolution index " + std::to_string(index));
    }
    return slots_[static_cast<std::size_t>(index)].value_or(0);
  }

  /// The slot's text as a list shows it: the number, or empty text for an empty slot.
  std::string text(int index) const {
    const auto& slot = slots_.at(static_cast<std::size_t>(index));
    return slot ? std::to_string(*slot) : std::string();
  }

 private:
  std::array<std::optional<std::int16_t>, kSlots> slots_{};
};

}  // namespace autotallix
