#pragma once
// The program's few fatal messages, before or outside the main window.

// Writes `text` to stderr and, when a window system is reachable, shows it in a
// modal message box with an OK button only; returns when the box is closed.
// Creates a QApplication of its own when none exists yet.
void ShowFatalMessage(const char* text);
// The box alone, for a message already written to stderr (the crash helper's).
void ShowMessageBox(const char* text);

// True when a window system is named in the environment (X11, Wayland or an
// explicit Qt platform), so that a QApplication can be created.
bool HaveWindowSystem();
