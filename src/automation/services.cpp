/*
 * Fills only the empty service slots of a component state, so a repeated call replaces nothing;
 * the scanner factory keeps a plain pointer to the state it is stored in.
 */
#include "automation/services.hpp"

#include "acquisition/scanner_chooser.hpp"
#include "acquisition/scanner_control.hpp"
#include "acquisition/scanner_factory.hpp"
#include "core/component_state.hpp"
#include "dialog/presenters.hpp"
#include "messages/message_presenter.hpp"

namespace autotallix {

void ensureServices(ComponentState& state) {
  if (!state.presenter) state.presenter = makeMessagePresenter();
  if (!state.makeScanner) {
    ComponentState* owner = &state;
    state.makeScanner = [owner] { return makeScannerControl(*owner); };
  }
  if (!state.chooser) state.chooser = makeScannerChooser();
}

}  // namespace autotallix
