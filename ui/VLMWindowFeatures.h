// What the display platform of this session lets a program do with its own windows.
//
// On X11 the meter places its windows, keeps them above others and blends them. A Wayland
// compositor places every window itself and tells no client where it put one (Qt reports 0,0),
// and it offers no "keep above" or window-opacity request to an ordinary client, so Qt drops
// those silently. Tiling compositors tile every window unless it asks to float, which a
// toplevel does by a fixed size (minimum equal to maximum) or by having a parent.
#pragma once

#include <QString>

struct TVLMWindowFeatures {
  bool Position = true;    // the program may place its windows and read where they are
  bool StaysOnTop = true;  // "Window On Top" is honoured
  bool Opacity = true;     // "Transparent Windows" is honoured
  // The small windows float only when their size is fixed (tiling Wayland compositors).
  bool FixedSizeFloats = false;
};

// The features of a Qt platform plug-in by its name (QGuiApplication::platformName()).
TVLMWindowFeatures VLMWindowFeaturesOf(const QString& PlatformName);
// The features of the running application's platform.
TVLMWindowFeatures VLMCurrentWindowFeatures();
// One sentence for the Configuration dialog naming the window options this session does not
// honour; empty when it honours them all.
QString VLMWindowFeaturesNote(const TVLMWindowFeatures& Features);
