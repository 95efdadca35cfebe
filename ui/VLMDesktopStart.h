// The engine as the desktop program starts it: the configurator sized to the whole desktop, the
// Qt hand-over for the detail thread, and the messages the user must see once the start is
// done (a settings file that could not be read and was set aside).
#pragma once

#include <QStringList>
#include <memory>

#include "desktop/VLMSystem.h"

struct TVLMDesktopStart {
  std::unique_ptr<TVLMSystem> System;
  // To be shown, in order, before the windows open.
  QStringList Messages;
};

// Builds the engine on the GUI thread (a QApplication must exist) over the platform `Os`, which
// outlives it. Raises what the engine raises (no adapter at all, an unusable settings folder).
// `SnifferFactory` makes the adapters' sniffers (empty: the real captures).
TVLMDesktopStart VLMStartDesktopEngine(vlm::platform::Platform& Os, TVLMMonitorTiming Timing = {},
                                       TVLMSnifferFactory SnifferFactory = {});
