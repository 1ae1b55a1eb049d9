/*
 * Does the same job with Windows calls: a named mapping backed by the paging file stands for the
 * foreign block, and the environment is changed in both places where it is kept.
 */
#include "support/host.hpp"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

namespace orvin::test {

ForeignBlock::ForeignBlock(std::string name, std::size_t size) : name_(std::move(name)), size_(size) {
    // The size is passed as two 32-bit halves; for 4096 the high half is 0 and the low half 4096.
    const auto large = static_cast<unsigned long long>(size_);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(large >> 32),
                                        static_cast<DWORD>(large), name_.c_str());
    if (mapping == nullptr) throw std::runtime_error("CreateFileMapping failed");
    view_ = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size_);
    if (view_ == nullptr) {
        CloseHandle(mapping);
        throw std::runtime_error("MapViewOfFile failed");
    }
    // Kept open until the destructor, which unmaps the view and then closes it.
    handle_ = reinterpret_cast<std::intptr_t>(mapping);
}

ForeignBlock::~ForeignBlock() {
    UnmapViewOfFile(view_);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void remove_block(const std::string&) {}

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

void set_environment(const std::string& name, const std::optional<std::string>& value) {
    // The C runtime's copy and the process's own, which the program reads with the wide API.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
    // A null value removes the variable.
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace orvin::test
