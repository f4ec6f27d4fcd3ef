/*
 * A constant answer: nothing is read, and no call can fail.
 */
#include "platform/proxy.hpp"

namespace tirnel::platform {

std::optional<ProxySettings> system_proxy() {
    return std::nullopt;
}

}  // namespace tirnel::platform
