#pragma once

#include <map>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <string>
#include <string_view>

namespace util::log {

// The parsed log filter: a level for every target plus levels for named
// targets. Info is always enabled for every target; a directive that names a
// target keeps its own level.
struct Filter {
  spdlog::level::level_enum all_targets = spdlog::level::info;
  std::map<std::string, spdlog::level::level_enum, std::less<>> targets;

  [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;
};

// Reads directives such as "debug,db=trace,sync=warn". Bare levels are
// replaced by the added info directive; unknown words are ignored.
[[nodiscard]] Filter parse_filter(std::string_view directives);

// Installs the process-wide subscriber: one line per event (time, level,
// target, message) on standard output, filtered by SPDLOG_LEVEL. Returns false
// when it was installed already.
bool install();

// The named logger of one module (its target), created on first use.
[[nodiscard]] std::shared_ptr<spdlog::logger> get(std::string_view target);

} // namespace util::log
