#pragma once
// Named shared-memory blocks shared with other processes on this machine (a Mumble client,
// the in-game overlay). Windows uses named file mappings; Linux uses POSIX shared memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace orvin::platform {

// Why a mapping could not be had: the named object itself, or the view of it.
struct MappingError {
    enum class Stage { open_object, map_view };
    Stage stage;
    std::string os_message;
};

// An owned view of a named block; unmaps and closes on destruction. Another process may
// write the block at any time, so every access goes through volatile reads and writes.
class SharedMapping {
public:
    // Adopts a mapped view (and, on Windows, the mapping handle behind it).
    SharedMapping(void* view, std::size_t size, std::intptr_t handle) : view_(view), size_(size), handle_(handle) {}
    SharedMapping(SharedMapping&& other) noexcept;
    SharedMapping& operator=(SharedMapping&& other) noexcept;
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;
    ~SharedMapping();

    std::size_t size() const noexcept { return size_; }
    std::uint32_t load_u32_le(std::size_t offset) const;
    void store(std::size_t offset, std::span<const std::byte> bytes);
    void fill_zero();

private:
    void release() noexcept;

    void* view_ = nullptr;
    std::size_t size_ = 0;
    std::intptr_t handle_ = 0;  // the mapping handle where the platform keeps one open
};

// Attaches to a block another program created; never creates it.
std::variant<SharedMapping, MappingError> open_existing_mapping(const std::string& name, std::size_t size);

// Creates the block, or opens it when another process already created it.
std::variant<SharedMapping, MappingError> create_or_open_mapping(const std::string& name, std::size_t size);

// The platform's names of the two blocks the bridge uses.
std::string mumble_link_mapping_name();
std::string talking_overlay_mapping_name();

}  // namespace orvin::platform
