// Presses keys through the X server's test extension, one per line read from
// standard input (X key names: "a", "BackSpace"), and writes for each the wall
// clock in milliseconds read just before the press went to the server, or
// "error" when the name has no key. One connection for the whole run: a key's
// time holds no process start and no server round trip, so a benchmark can
// time a key from its press.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

int main() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "press_keys: cannot open the display\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "press_keys: the X server has no test extension\n");
    return 1;
  }
  std::string name;
  while (std::getline(std::cin, name)) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      std::printf("error\n");
      std::fflush(stdout);
      continue;
    }
    const auto at = std::chrono::system_clock::now().time_since_epoch();
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // the server has taken both once it answers
    XSync(display, False);
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(at).count());
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
