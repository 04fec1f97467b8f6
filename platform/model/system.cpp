// The optional system entries: the version record and the one library the
// run-time looks into.
#include <cstring>

#include "platform/ascii.h"
#include "platform/model/model_internal.h"

using model::Op;
using namespace model::detail;

namespace {

// An opaque token, compared but never used as an address. Each successful load returns this same
// value, so the load count, not the number, tells whether the library is loaded.
constexpr OsModule Kernel32 = 0x7C800000u;
// Defined here because platform.h does not list this code.
constexpr OsError ErrorInsufficientBuffer = 122;

// Stands for the entry GetProcAddress hands out; nothing may call it here.
void disk_free_space_entry() {
    misuse("the model's GetDiskFreeSpaceExA entry was called");
}

}  // namespace

namespace model {

// With `succeeds` false the other two values are still stored, but os_get_version fails before it
// reads them.
void set_version(bool succeeds, std::uint32_t platform_id,
                 std::uint32_t build_number) {
    World& w = world();
    w.version_succeeds = succeeds;
    w.version_platform = platform_id;
    w.version_build = build_number;
}

}  // namespace model

// The caller must set info->size to 148 first. The size is tested before the configured outcome,
// so a wrong size gives error 122 even when the version is set to fail. Both failures leave the
// record unchanged.
bool os_get_version(OsVersionInfo* info) {
    const CallStart call = start_call(Op::GetVersion);
    return unless_faulted(call, false, [&] {
        const World& w = world();
        if (info->size != sizeof(OsVersionInfo)) {
            fail_call(call, ErrorInsufficientBuffer);
            return false;
        }
        if (!w.version_succeeds) {
            fail_call(call, ErrorInvalidParameter);
            return false;
        }
        // The version is 5.1 whatever platform the test chose; only the build and platform numbers
        // come from set_version.
        info->major_version = 5;
        info->minor_version = 1;
        info->build_number = w.version_build;
        info->platform_id = w.version_platform;
        std::memset(info->service_pack, 0, sizeof info->service_pack);
        return true;
    });
}

// Accepts the bare name with or without its extension, in either case; a name with a folder in
// front fails. Each success adds one to the count that os_free_library takes down.
OsModule os_load_library(const char* name) {
    const CallStart call = start_call(Op::LoadLibrary, 0, 0, name);
    return unless_faulted(call, OsModule{0}, [&] {
        if (!same_name_ignoring_case(name, "kernel32") &&
            !same_name_ignoring_case(name, "kernel32.dll")) {
            fail_call(call, ErrorModNotFound);
            return OsModule{0};
        }
        ++world().kernel32_loads;
        call_entry(call).handle = Kernel32;
        return Kernel32;
    });
}

// The module is tested before the name, so an unloaded library gives ErrorModNotFound even for an
// unknown entry. Unlike the library's name, the entry's name must match in case.
void* os_get_proc_address(OsModule module, const char* name) {
    const CallStart call = start_call(Op::GetProcAddress, module, 0, name);
    return unless_faulted(call, static_cast<void*>(nullptr), [&]() -> void* {
        if (module != Kernel32 || world().kernel32_loads == 0) {
            fail_call(call, ErrorModNotFound);
            return nullptr;
        }
        if (std::strcmp(name, "GetDiskFreeSpaceExA") != 0) {
            fail_call(call, ErrorProcNotFound);
            return nullptr;
        }
        void (*entry)() = disk_free_space_entry;
        void* address = nullptr;
        // No static_cast turns a function pointer into void*, so the bytes are copied, which needs
        // both pointers to have one size.
        static_assert(sizeof address == sizeof entry);
        std::memcpy(&address, &entry, sizeof address);
        return address;
    });
}

// Balances one load: after two loads, two calls succeed and a third fails with ErrorModNotFound,
// so the count never drops below zero.
bool os_free_library(OsModule module) {
    const CallStart call = start_call(Op::FreeLibrary, module);
    return unless_faulted(call, false, [&] {
        World& w = world();
        if (module != Kernel32 || w.kernel32_loads == 0) {
            fail_call(call, ErrorModNotFound);
            return false;
        }
        --w.kernel32_loads;
        return true;
    });
}
