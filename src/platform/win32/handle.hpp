#pragma once
// File keeps an int: on Windows that is the kernel handle's value. Handles
// are 32-bit values that Windows documents as safe to truncate and
// sign-extend, and INVALID_HANDLE_VALUE becomes -1, the closed state.

#include <windows.h>

#include <cstdint>

namespace tirnel::platform::win32 {

inline HANDLE handle_of(int value) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}
inline int value_of(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace tirnel::platform::win32
