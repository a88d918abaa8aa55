#pragma once

#include <cstdint>
#include <string>

#include "commands/dispatcher.h"
#include "commands/json_read.h"

namespace commands::windows {

// The `request` of open_note_window. Field order is the order of the array
// form, which may leave out `edit`.
struct OpenNoteWindowRequest {
  std::string note_id{};
  bool edit = false;

  bool operator==(const OpenNoteWindowRequest &) const = default;
};

// The `request` of save_window_position: the window's frame in logical units.
struct WindowPositionUpdate {
  std::string note_id{};
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const WindowPositionUpdate &) const = default;
};

[[nodiscard]] json::Decoded<OpenNoteWindowRequest>
read_open_note_window_request(const json::Value &value);
[[nodiscard]] json::Decoded<WindowPositionUpdate>
read_window_position_update(const json::Value &value);

} // namespace commands::windows

namespace commands {

template <> struct ArgDecoder<windows::OpenNoteWindowRequest> {
  static json::Decoded<windows::OpenNoteWindowRequest> decode(const json::Value &value) {
    return windows::read_open_note_window_request(value);
  }
};

template <> struct ArgDecoder<windows::WindowPositionUpdate> {
  static json::Decoded<windows::WindowPositionUpdate> decode(const json::Value &value) {
    return windows::read_window_position_update(value);
  }
};

} // namespace commands
