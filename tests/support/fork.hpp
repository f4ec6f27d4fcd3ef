#pragma once
// Runs a test body in several processes at once, for tests of what
// two launchers sharing a folder do.

#include <cstddef>
#include <functional>
#include <vector>

namespace tirnel::testing {

// Forks count children that each wait until all have been forked, then run
// body with their index (0 to count - 1) and exit with its value without running any exit handlers.
// Waits for every child and returns their exit statuses in fork order (-1 for a child ended by a
// signal). Call it only from a single-threaded test.
std::vector<int> run_in_children(std::size_t count, const std::function<int(std::size_t)>& body);

}  // namespace tirnel::testing
