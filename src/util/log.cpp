/*
 * Hands out named spdlog loggers that write to one shared standard output sink, with levels taken
 * from a comma-separated filter. install parses SPDLOG_LEVEL into the shared State and sets the
 * levels of loggers already registered, while get applies the same State to those it creates, so
 * either may be called first. One mutex guards the State in both.
 */
#include "util/log.h"

#include <cstdlib>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <vector>

#include "util/ascii.h"

namespace util::log {

namespace {

std::optional<spdlog::level::level_enum> level_from(std::string_view word) {
  std::string lower;
  // The cast matters because std::tolower is undefined for a negative char other than EOF.
  for (char c : word)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace")
    return spdlog::level::trace;
  if (lower == "debug")
    return spdlog::level::debug;
  if (lower == "info")
    return spdlog::level::info;
  if (lower == "warn" || lower == "warning")
    return spdlog::level::warn;
  if (lower == "error" || lower == "err")
    return spdlog::level::err;
  if (lower == "critical")
    return spdlog::level::critical;
  if (lower == "off")
    return spdlog::level::off;
  return std::nullopt;
}

struct State {
  std::mutex mutex;
  bool installed = false;
  Filter filter;
  spdlog::sink_ptr sink;
};

State &state() {
  static State s;
  return s;
}

spdlog::sink_ptr make_sink() {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  // Times are written in UTC.
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc));
  return sink;
}

} // namespace

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  // A directive for a module also covers its submodules ("db" covers "db::repository").
  std::string_view t = target;
  // Cuts one "::" part off the end per round, so the longest named prefix wins: "db::repository"
  // is tried, then "db", then all_targets. "dbx" never matches "db".
  while (true) {
    if (auto it = targets.find(t); it != targets.end())
      return it->second;
    auto pos = t.rfind("::");
    if (pos == std::string_view::npos)
      return all_targets;
    t = t.substr(0, pos);
  }
}

Filter parse_filter(std::string_view directives) {
  Filter f;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    auto part = ascii::trim_blanks(directives.substr(0, comma));
    // Without a comma, substr above took the whole rest, and the empty view ends the loop.
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (part.empty())
      continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos)
      continue; // an all-targets level: replaced by the added info directive
    auto name = ascii::trim_blanks(part.substr(0, eq));
    auto level = level_from(ascii::trim_blanks(part.substr(eq + 1)));
    // A later directive for the same target wins: "db=trace,db=warn" leaves warn.
    if (!name.empty() && level)
      f.targets.insert_or_assign(std::string(name), *level);
  }
  return f;
}

bool install() {
  auto &s = state();
  std::lock_guard lock(s.mutex);
  if (s.installed)
    return false;
  const char *env = std::getenv("SPDLOG_LEVEL");
  s.filter = parse_filter(env != nullptr ? env : "");
  // An earlier get may have made the sink already; keeping it leaves old and new loggers on the
  // same one.
  if (!s.sink)
    s.sink = make_sink();
  s.installed = true;
  // Loggers made before installation take the filter now.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger> &l) {
    l->set_level(s.filter.level_for(l->name()));
  });
  return true;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto &s = state();
  std::lock_guard lock(s.mutex);
  std::string name(target);
  // register_logger throws on a name already registered, so this lookup must come first, under the
  // same lock as the registration.
  if (auto existing = spdlog::get(name))
    return existing;
  if (!s.sink)
    s.sink = make_sink();
  auto logger = std::make_shared<spdlog::logger>(name, s.sink);
  logger->set_level(s.filter.level_for(name));
  // Trace is the lowest level, so each message that passes the filter also flushes.
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

} // namespace util::log
