// The model's side of the file contract: drive C: with the scene in C:\Data,
// made with the model's controls. Short and failing writes come from its
// fault injection, and every open is checked against the model's call log.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/model/model.h"
#include "tests/platform/platform_contract.h"

namespace contract {

namespace {

const std::string Base = "C:\\Data";
const std::string ShortWriteFile = "short.dat";

// How much of the short-write file take_arrived() has handed out.
std::size_t ArrivedTaken = 0;

std::string path(const std::string& relative) {
    return relative.empty() ? Base : Base + "\\" + relative;
}

// The key of the next WriteFile call, for arming a fault at it.
std::size_t next_write() {
    return model::calls_of(model::Op::WriteFile).size() + 1;
}

OsHandle create_in_scene(const std::string& relative) {
    return os_create_file(path(relative).c_str(), GenericWrite, FileShareNone,
                          nullptr, CreateAlways, FileAttributeNormal);
}

}  // namespace

bool set_up(std::string* /*failure*/) {
    model::reset();
    model::add_drive('C');
    model::add_folder(Base);
    ArrivedTaken = 0;
    return true;
}

void tear_down() {
    model::reset();
}

std::string base() {
    return Base;
}

std::string drive() {
    return "C:";
}

std::string missing_drive() {
    return "G:";
}

void make_folder(const std::string& relative) {
    model::add_folder(path(relative));
}

void make_file(const std::string& relative, const std::string& contents) {
    model::add_file(path(relative), contents);
}

void make_read_only_file(const std::string& relative,
                         const std::string& contents) {
    model::add_file(path(relative), contents, true);
}

std::optional<std::string> contents(const std::string& relative) {
    return model::file_contents(path(relative));
}

std::vector<std::string> names_in(const std::string& relative) {
    return model::names_in(path(relative));
}

const char* lacks(Need need) {
    if (need == Need::OtherProcessLetsGo) {
        return "the model's other process never lets go of a file "
               "(model::hold_open_elsewhere has no undo)";
    }
    return nullptr;
}

bool hold_elsewhere(const std::string& relative, std::string* /*failure*/) {
    model::hold_open_elsewhere(path(relative));
    return true;
}

bool let_go_elsewhere(std::string* failure) {
    *failure = lacks(Need::OtherProcessLetsGo);
    return false;
}

void expect_open_recorded(const std::string& name, OsHandle handle,
                          OsError error) {
    const model::Call logged = model::calls().back();
    EXPECT_EQ(logged.op, model::Op::CreateFile);
    EXPECT_EQ(logged.name, name);
    EXPECT_EQ(logged.handle, handle);
    EXPECT_EQ(logged.failed, error != 0);
    if (error != 0) {
        EXPECT_EQ(logged.error, error);
        EXPECT_TRUE(model::open_file_handles().empty());
    }
}

bool open_short_write_target(ShortWriteTarget* target,
                             std::string* /*why_not*/) {
    target->handle = create_in_scene(ShortWriteFile);
    target->size = 12;
    model::inject_short_write(model::Op::WriteFile, next_write(), 5);
    return target->handle != InvalidHandleValue;
}

std::string take_arrived() {
    const std::string all =
        model::file_contents(path(ShortWriteFile)).value_or("");
    std::string arrived = all.substr(std::min(ArrivedTaken, all.size()));
    ArrivedTaken = all.size();
    return arrived;
}

bool open_full_target(OsHandle* handle, std::string* /*why_not*/) {
    *handle = create_in_scene("full.dat");
    model::inject_fault(model::Op::WriteFile, next_write(), ErrorDiskFull);
    return *handle != InvalidHandleValue;
}

}  // namespace contract
