// Block moves. The product has no C library on Windows, so these are the
// compiler's builtins; the Windows backend supplies memcpy, memmove and memset.
#pragma once

#include <cstddef>

inline void copy_bytes(void* destination, const void* source,
                       std::size_t count) {
    __builtin_memcpy(destination, source, count);
}

// The regions may overlap.
inline void move_bytes(void* destination, const void* source,
                       std::size_t count) {
    __builtin_memmove(destination, source, count);
}

inline void fill_bytes(void* destination, int value, std::size_t count) {
    __builtin_memset(destination, value, count);
}
