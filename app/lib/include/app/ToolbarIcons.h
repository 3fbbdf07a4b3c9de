#pragma once

#include <QIcon>

namespace zylar::app {

// The image of a toolbar button: one for each button of the toolbar
// resource, a plain face for any other command.
QIcon ButtonIcon(int commandId);

}  // namespace zylar::app
