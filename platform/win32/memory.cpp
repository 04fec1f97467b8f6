// The block moves the compiler calls: the program has no C library. String
// instructions, so that the compiler cannot turn a loop here into a call to
// the function itself.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t count) {
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
    void* d = destination;
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    const auto to = reinterpret_cast<std::uintptr_t>(destination);
    // From the bottom up unless the destination starts inside the source;
    // below the source, the difference wraps round past any count.
    if (to - from >= count) {
        asm volatile("rep movsb"
                     : "+D"(d), "+S"(source), "+c"(count)
                     :
                     : "memory");
    } else {
        // Overlapping with the destination above: copy from the top down.
        d = static_cast<char*>(destination) + count - 1;
        source = static_cast<const char*>(source) + count - 1;
        asm volatile("std\n\trep movsb\n\tcld"
                     : "+D"(d), "+S"(source), "+c"(count)
                     :
                     : "memory");
    }
    return destination;
}

void* memset(void* destination, int value, std::size_t count) {
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

}  // extern "C"
