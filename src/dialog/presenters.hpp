// The message presenter and scanner chooser that suit the process: Qt's where a display is
// present (the Qt view module is then loaded), the terminal's otherwise.
#pragma once

#include <memory>

namespace autotallix {

class MessagePresenter;
class ScannerChooser;

std::shared_ptr<MessagePresenter> makeMessagePresenter();
std::shared_ptr<ScannerChooser> makeScannerChooser();

}  // namespace autotallix
