// The probes' one argument, read from the command line as Windows gives it
// (the programs have no C run-time to split it).
#pragma once

extern "C" __declspec(dllimport) const char* __stdcall GetCommandLineA();

// The mode: the command line's second word.
inline bool mode_is(const char* name) {
    const char* at = GetCommandLineA();
    if (*at == '"') {
        do {
            ++at;
        } while (*at != '\0' && *at != '"');
        if (*at == '"') {
            ++at;
        }
    } else {
        while (*at != '\0' && *at != ' ' && *at != '\t') {
            ++at;
        }
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    for (; *name != '\0'; ++name, ++at) {
        if (*at != *name) {
            return false;
        }
    }
    return *at == '\0' || *at == ' ' || *at == '\t';
}
