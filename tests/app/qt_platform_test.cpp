// The window-system platform FYX asks Qt for: X11 first in a Wayland session that has
// an X server, Qt's own choice everywhere else and whenever the user made one.

#include <gtest/gtest.h>

#include <string>

#include "app/QtPlatform.h"

namespace {

struct Case {
  const char* what;
  const char* qpaPlatform;
  const char* display;
  const char* waylandDisplay;
  const char* sessionType;
  const char* expected;  // null: Qt's own choice
};

TEST(QtPlatform, X11FirstOnlyInAWaylandSessionWithAnXServer) {
  const Case cases[] = {
      {"GNOME on Wayland", nullptr, ":0", "wayland-0", "wayland", "xcb;wayland"},
      {"Wayland socket, no session type", nullptr, ":0", "wayland-0", nullptr, "xcb;wayland"},
      {"session type only", nullptr, ":0", nullptr, "wayland", "xcb;wayland"},
      {"the user's own choice", "wayland", ":0", "wayland-0", "wayland", nullptr},
      {"the user's choice of X11", "xcb", ":0", "wayland-0", "wayland", nullptr},
      {"no X server", nullptr, nullptr, "wayland-0", "wayland", nullptr},
      {"empty DISPLAY", nullptr, "", "wayland-0", "wayland", nullptr},
      {"an X11 session", nullptr, ":0", nullptr, "x11", nullptr},
      {"empty Wayland socket name", nullptr, ":0", "", "tty", nullptr},
      {"nothing at all", nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const char* got =
        PreferredQtPlatform(c.qpaPlatform, c.display, c.waylandDisplay, c.sessionType);
    if (c.expected)
      EXPECT_EQ(std::string(got ? got : "(Qt's choice)"), c.expected) << c.what;
    else
      EXPECT_EQ(got, nullptr) << c.what << ": asked for " << got;
  }
}

}  // namespace
