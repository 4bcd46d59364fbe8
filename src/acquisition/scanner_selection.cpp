/*
 * Moves the form over to the scanner the operator picks, then asks that source about duplex and
 * units. The order matters: the caption and both queries describe whichever source is current
 * after the choice. Exceptions stop at each step, so later steps work with whatever the earlier
 * ones left.
 */
#include "acquisition/scanner_selection.hpp"

#include "acquisition/scan_form.hpp"
#include "acquisition/scanner_control.hpp"
#include "core/component_state.hpp"
#include "core/text_forms.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// Every step of the selection goes on past a failing one, silently.
template <typename Step>
void step(Step&& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

}  // namespace

void fnSelectScanner(ComponentState& state, ScanForm& form) {
  step([&] { form.ctrlTwain().CloseSource(); });
  step([&] { form.ctrlTwain().SelectScanner(); });
  step([&] { form.setScannerCaption(form.ctrlTwain().CurrentSourceProductName()); });
  step([&] { form.setMousePointer(pointer::Hourglass); });

  CapabilityValue duplexValue;
  std::int32_t duplexSecond = 0;
  // Stays false when the query throws, so a scanner that cannot be asked is treated as one without
  // duplex.
  bool duplexSupported = false;
  step([&] { duplexSupported = form.ctrlTwain().GetCapability(cap::Duplex, duplexValue, duplexSecond); });
  if (duplexSupported) {
    step([&] { form.setDuplexCapability(1); });
    step([&] { form.setDuplexEnabled(true); });
  } else {
    step([&] { form.setDuplexCapability(0); });
    step([&] { form.setDuplexEnabled(false); });
    // Disabling the control leaves its value alone, so a 1 set for the previous scanner must be
    // cleared here.
    step([&] { form.setDuplex(0); });
  }
  // Saves what the form holds, which is its earlier value if setting it failed.
  step([&] { state.store().saveDefault("DuplexCapability", integerForm(form.duplexCapability())); });

  CapabilityValue unitsValue;
  std::int32_t unitsType = 0;
  bool unitsSupported = false;
  step([&] { unitsSupported = form.ctrlTwain().GetCapability(cap::Units, unitsValue, unitsType); });
  if (unitsSupported) step([&] { form.ctrlTwain().SetCapability(cap::Units, 0, duplexValue); });

  step([&] { form.setMousePointer(pointer::Default); });
}

}  // namespace autotallix
