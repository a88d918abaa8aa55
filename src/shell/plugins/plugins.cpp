#include "shell/plugins/plugins.h"

#include <string>

namespace shell::plugins {

namespace {

// A plugin that is registered and permitted but offers no operation: no
// page calls it, so nothing is exposed.
class Placeholder final : public Plugin {
public:
  explicit Placeholder(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] util::Result<void> install(Application &) override { return {}; }

private:
  std::string name_;
};

std::unique_ptr<Plugin> placeholder(const char *name) {
  return std::make_unique<Placeholder>(name);
}

} // namespace

std::unique_ptr<Plugin> shell() { return placeholder("shell"); }
std::unique_ptr<Plugin> fs() { return placeholder("fs"); }
std::unique_ptr<Plugin> http() { return placeholder("http"); }
std::unique_ptr<Plugin> notification() { return placeholder("notification"); }
std::unique_ptr<Plugin> os() { return placeholder("os"); }
std::unique_ptr<Plugin> process() { return placeholder("process"); }

} // namespace shell::plugins
