#pragma once

#include "shell/assets.h"

namespace shell {

// The built interface (ui/dist), generated into the executable at build time.
[[nodiscard]] const AssetTable &embedded_ui();

} // namespace shell
