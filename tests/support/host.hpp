#pragma once
// What the tests need from the operating system beyond the program's own platform layer: blocks
// created the way another program creates them, the process id and environment variables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace orvin::test {

// A block created the way a Mumble client creates its link block: present and all zeros.
class ForeignBlock {
public:
    ForeignBlock(std::string name, std::size_t size);
    ~ForeignBlock();
    ForeignBlock(const ForeignBlock&) = delete;
    ForeignBlock& operator=(const ForeignBlock&) = delete;

    std::uint8_t* bytes() { return static_cast<std::uint8_t*>(view_); }
    std::uint32_t u32(std::size_t offset) const { return read<std::uint32_t>(offset); }
    float f32(std::size_t offset) const { return read<float>(offset); }
    void set_u32(std::size_t offset, std::uint32_t value) { std::memcpy(bytes() + offset, &value, sizeof value); }

private:
    template <class T>
    T read(std::size_t offset) const {
        T value;
        std::memcpy(&value, static_cast<const std::uint8_t*>(view_) + offset, sizeof value);
        return value;
    }

    std::string name_;
    std::size_t size_;
    void* view_ = nullptr;
    [[maybe_unused]] std::intptr_t handle_ = 0;  // the mapping handle, where the system keeps one open
};

// Frees a block's name once the test is done with it (a Windows block goes with its last view).
void remove_block(const std::string& name);

int process_id();

// Sets a variable of this process's environment, or removes it when `value` is empty.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace orvin::test
