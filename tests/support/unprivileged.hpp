#pragma once
// Permission-denied cases for tests that run as root, where permission bits
// deny nothing: the work runs in a forked child that has dropped to the user
// "nobody" (and group "nogroup" or "nobody"), so chmod denies it as it would
// deny a player. The child only runs the given work and leaves with _exit;
// gtest assertions inside it are not seen, so the work returns a short text
// (an error's debug form, "ok", a value) that the test then compares.
//
// Files that the child must reach need permissions for "others": ScratchDir
// (scratch_dir.hpp) makes its folder searchable by everyone for this reason.

#include <functional>
#include <string>

namespace tirnel::test {

// Runs work as "nobody" and returns its text. Throws std::runtime_error when
// the child cannot be started, cannot drop its privileges, dies or runs longer
// than 30 seconds.
std::string run_unprivileged(const std::function<std::string()>& work);

}  // namespace tirnel::test
