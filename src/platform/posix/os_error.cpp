/*
 * Turns an errno value into an IoError through IoError::from_errno.
 */
#include "platform/posix/os_error.hpp"

namespace tirnel::platform::posix {

IoError os_error(int code) {
    return IoError::from_errno(code);
}

}  // namespace tirnel::platform::posix
