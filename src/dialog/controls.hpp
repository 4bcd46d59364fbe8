// The setup form's controls as small value objects, without any toolkit.
//
// Each control keeps its value or text, its caption and its enabled state. A change handler runs
// on every change, whether the operator or code makes it: a check box's when its value changes,
// an option button's when it becomes selected (deselecting runs none), a text box's when its
// text changes. Setting the value a control already has changes nothing and runs no handler.
// Everything here is inline: the Qt view module uses these classes without linking the
// component's library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace autotallix {

/// The run-time error for a property set to a value the control does not take.
inline constexpr int kInvalidPropertyValue = err::InvalidPropertyValue;

struct Label {
  std::string caption;
};

class CheckBox {
 public:
  explicit CheckBox(std::string caption = {}) : caption(std::move(caption)) {}

  /// 0 unticked, 1 ticked (other numbers are kept as given, as a stored value may hold them).
  std::int16_t value() const noexcept { return value_; }
  bool ticked() const noexcept { return value_ != 0; }
  void setValue(std::int16_t value) {
    if (value == value_) return;
    value_ = value;
    if (onClick) onClick();
  }

  std::string caption;
  bool enabled = true;
  std::function<void()> onClick;

 private:
  std::int16_t value_ = 0;
};

class OptionButton;

/// Option buttons of which at most one is selected; all may be deselected at once.
class OptionGroup {
 public:
  void add(OptionButton& button) { members_.push_back(&button); }
  const std::vector<OptionButton*>& members() const noexcept { return members_; }

 private:
  std::vector<OptionButton*> members_;
};

class OptionButton {
 public:
  OptionButton(OptionGroup& group, std::string caption) : caption(std::move(caption)), group_(group) {
    group_.add(*this);
  }
  OptionButton(const OptionButton&) = delete;
  OptionButton& operator=(const OptionButton&) = delete;

  bool selected() const noexcept { return selected_; }
  /// Selecting deselects the others of the group, then runs this button's handler.
  void setSelected(bool selected) {
    if (selected == selected_) return;
    if (!selected) {
      selected_ = false;
      return;
    }
    for (OptionButton* other : group_.members()) other->selected_ = false;
    selected_ = true;
    if (onClick) onClick();
  }

  std::string caption;
  bool enabled = true;
  std::function<void()> onClick;

 private:
  OptionGroup& group_;
  bool selected_ = false;
};

/// A list from which an entry can only be picked: the selection is an index, -1 for none.
class ComboBox {
 public:
  void addItem(std::string text) { items_.push_back(std::move(text)); }
  const std::vector<std::string>& items() const noexcept { return items_; }

  std::int16_t listIndex() const noexcept { return listIndex_; }
  /// An index outside -1 to the last entry raises error 380 (Invalid property value).
  void setListIndex(std::int16_t index) {
    if (index < -1 || index >= static_cast<int>(items_.size())) {
      throw RuntimeError(kInvalidPropertyValue, "Invalid property value: list index " + std::to_string(index) +
                                                    " (the list has " + std::to_string(items_.size()) +
                                                    " entries)");
    }
    listIndex_ = index;
  }
  std::string text() const { return listIndex_ < 0 ? std::string() : items_[static_cast<std::size_t>(listIndex_)]; }

  bool enabled = true;

 private:
  std::vector<std::string> items_;
  std::int16_t listIndex_ = -1;
};

class TextBox {
 public:
  const std::string& text() const noexcept { return text_; }
  void setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    if (onChange) onChange();
  }

  bool enabled = true;
  std::function<void()> onChange;

 private:
  std::string text_;
};

}  // namespace autotallix
