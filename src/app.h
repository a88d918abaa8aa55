#pragma once

namespace norvane {

// Starts the application: logging, the shell with its plugins, the host
// commands and the setup step, then the event loop until the last window has
// closed. Fatal start-up errors end the process. Understands one flag,
// --automation, which lets WebKitWebDriver drive the windows.
int run(int argc, char **argv);

} // namespace norvane
