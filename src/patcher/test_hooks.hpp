#pragma once
// The one place that decides whether the test switches exist. A build
// configured with TIRNEL_TEST_HOOKS (the presets that run the tests) honours
// them; any other build is a shipped one, in which no environment variable
// can replace a key, a trusted root, an endpoint or a time limit, and no
// command-line option opens the window to automation.

namespace tirnel::patcher {

// True only in builds made with the test hooks.
bool test_hooks_built();

// The value of the test variable name (TIRNEL_TEST_*) when it is set and not
// empty, in a build with the hooks; nullptr otherwise, and always nullptr in
// a shipped build.
const char* test_switch(const char* name);

}  // namespace tirnel::patcher
