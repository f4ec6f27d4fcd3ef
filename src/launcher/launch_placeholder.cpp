// Stands in until the game launch lands on this branch.
#include "launcher/launch.hpp"

namespace tirnel::launcher {
patcher::Result<void> launch_game_steps(const patcher::LauncherConfig&) {
    return std::unexpected(patcher::other_error("launch not available"));
}
}  // namespace tirnel::launcher
