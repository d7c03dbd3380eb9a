#pragma once
// Which of Qt's window-system platforms FYX starts on.
//
// On a Wayland desktop that leaves window frames to the program (GNOME, Weston), Qt's
// Wayland platform draws a frame of its own: it cuts the call window's title (the
// address to give to the other side) down to what fits beside its buttons, and it
// offers a maximize button on the fixed-size windows, which the compositor answers
// by ending the program. Through XWayland the desktop draws the frame, so FYX asks
// for X11 first there.

// The platform list to ask Qt for ("xcb;wayland": X11, else Wayland), or null to
// leave Qt's own choice: when the user chose one (QT_QPA_PLATFORM), when there is no
// X server to use (DISPLAY), and outside a Wayland session (WAYLAND_DISPLAY or
// XDG_SESSION_TYPE "wayland"). Each argument is the variable's value, null if unset.
const char* PreferredQtPlatform(const char* qpaPlatform, const char* display,
                                const char* waylandDisplay, const char* sessionType);

// Sets QT_QPA_PLATFORM from the process's environment as above. Before any thread
// starts and before Qt is set up; what this process starts inherits it.
void PreferX11OnWayland();
