#pragma once
// The images, icons and pictures of the windows, kept in the resource file res/fyx.qrc.

#include <QIcon>

// Registers the resources of the static UI library. Safe to call more than once;
// UI thread.
void InitUiResources();

// The application icon: the FYX monogram at 16 and 32 pixels.
QIcon AppIcon();
