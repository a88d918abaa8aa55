#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "util/error.h"

namespace shell {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `job` on a new thread named `name` (at most 15 characters show) with a
// stack of `stack_bytes`, and waits for it. Fails only when the thread cannot
// be started.
[[nodiscard]] util::Result<void> run_on_thread(const std::string &name, std::size_t stack_bytes,
                                               std::function<void()> job);

} // namespace shell
