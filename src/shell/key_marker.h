#pragma once

// The key marker of note windows: a key press the host puts behind the keys
// typed into a window so far, which tells the page's close code that every
// one of them has been handled (key_marker.cpp). Only files under src/shell/
// include this.
#include <string>

#include "shell/application_impl.h"

namespace shell {

// Adds the script that takes the marker's key presses at document start, and
// the handler of its word that the page of window `label` went on without a
// marker.
void add_key_marker_catcher(Application::Impl &impl, WebKitUserContentManager *content,
                            const std::string &label);

// Connects the window's handlers of the marker's key presses and of its
// keyboard focus coming back.
void connect_key_marker(Application::Impl &impl, GtkWidget *window, const std::string &label);

// Connects the view's handlers that hold a loss of the keyboard back until
// the page has taken the keys typed before it.
void connect_focus_hold(Application::Impl &impl, WebKitWebView *view, const std::string &label);

// A new document counts its markers from nought.
void reset_key_markers(WindowRecord &record);

// Ends a marker's wait for the keyboard, if one waits.
void stop_marker_wait(WindowRecord &record);

} // namespace shell
