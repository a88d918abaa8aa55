#pragma once

#include <functional>
#include <memory>

#include "util/error.h"

namespace commands {

class Call;

// Held around a change of the active owner (the end of a sign-in, a
// sign-out), so that no sync cycle runs across it: taking it waits for a
// running cycle to end, and no cycle starts until it is dropped.
using OwnerChangeHold = std::function<util::Result<std::shared_ptr<void>>()>;

// The hold of the host's sync state as the call finds it; a host without the
// sync commands holds nothing.
[[nodiscard]] OwnerChangeHold owner_change_hold(const Call &call);

} // namespace commands
