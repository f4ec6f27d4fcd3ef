#pragma once
// The one translation of a POSIX error code into an IoError. Every POSIX call
// in this folder reports through these two, so the mapping lives in one place.

#include <cerrno>

#include "platform/io_error.hpp"

namespace tirnel::platform::posix {

// The IoError of an error code returned directly (posix_spawn, readdir).
IoError os_error(int code);
// The IoError of the errno that the last failed call left.
inline IoError last_os_error() {
    return os_error(errno);
}

}  // namespace tirnel::platform::posix
