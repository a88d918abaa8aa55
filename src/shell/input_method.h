#pragma once

// What the shell knows of the input method the toolkit types through
// (input_method.cpp). Only files under src/shell/ include this.
#include <functional>

namespace shell {

// Whether the toolkit types through IBus's module: as GTK picks it, from
// GTK_IM_MODULE or the settings.
bool through_ibus();

// Whether an IBus daemon is there for the module to talk to: the address it
// is given, or the one its daemon left for this display, while that daemon
// runs.
bool ibus_running();

// Starts following the input contexts that IBus's module asks its daemon
// for, where the toolkit types through it. Before the first window.
void follow_input_contexts();

// Whether every input context that IBus's module has asked its daemon for so
// far has come and been taken up. When not, `then` runs on the main loop
// once they have, or once the module's connection to its daemon has gone.
bool input_contexts_made(std::function<void()> then);

// Stops waiting for the input contexts asked for so far (one whose answer
// never comes would hold back every later wait).
void forget_input_contexts_asked();

} // namespace shell
