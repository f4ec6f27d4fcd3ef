/*
 * Reads an environment variable as a switch when TIRNEL_TEST_HOOKS is defined, an empty one
 * counting as unset; otherwise the lookup yields nullptr.
 */
#include "patcher/test_hooks.hpp"

#include <cstdlib>

namespace tirnel::patcher {

#ifdef TIRNEL_TEST_HOOKS

bool test_hooks_built() {
    return true;
}

const char* test_switch(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

#else

bool test_hooks_built() {
    return false;
}

const char* test_switch(const char*) {
    return nullptr;
}

#endif

}  // namespace tirnel::patcher
