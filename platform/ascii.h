// ASCII case for the backends: Windows compares file and device names
// without regard to ASCII case, whatever the code page.
#pragma once

constexpr char ascii_upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

constexpr char ascii_lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Whether two NUL-terminated names are equal but for ASCII case.
constexpr bool same_name_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_upper(*a) != ascii_upper(*b)) {
            return false;
        }
    }
    return *a == *b;
}

static_assert(same_name_ignoring_case("conout$", "CONOUT$"));
static_assert(!same_name_ignoring_case("CONOUT", "CONOUT$"));
