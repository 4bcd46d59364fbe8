// The message presenter and scanner chooser that suit the process: Qt's where the environment
// names a display, the terminal's (and no chooser) otherwise. The Qt ones load the Qt view
// module only when they first show something, so a job that shows nothing never maps Qt; where
// no window can be shown after all, a message goes to standard error and a choice counts as
// cancelled.
#pragma once

#include <memory>

namespace autotallix {

class MessagePresenter;
class ScannerChooser;

std::shared_ptr<MessagePresenter> makeMessagePresenter();
std::shared_ptr<ScannerChooser> makeScannerChooser();

}  // namespace autotallix
