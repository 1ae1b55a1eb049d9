#pragma once
// Publishes the characters that are talking in a small shared block the in-game overlay polls.
#include "common/error.hpp"
#include "platform/shared_memory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace orvin::local {

namespace overlay_layout {
inline constexpr std::size_t size = 88;
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t version = 4;
inline constexpr std::size_t count = 8;
inline constexpr std::size_t formids = 12;
inline constexpr std::size_t max_formids = 16;
inline constexpr std::size_t reserved = 76;
inline constexpr std::size_t updated_ms = 80;
inline constexpr std::uint32_t magic_value = 0xDEADBEEF;
inline constexpr std::uint32_t version_value = 1;
}  // namespace overlay_layout

class TalkingOverlay {
public:
    using Block = std::array<std::byte, overlay_layout::size>;

    // Creates (or opens) the block and writes the initial contents: magic, version, no ids.
    // Fails with "CreateFileMapping: ..." or "MapViewOfFile returned null".
    static Result<std::unique_ptr<TalkingOverlay>> create(const std::string& mapping_name);

    // The first 16 ids in order, the rest dropped; `updated_ms` counts from the bridge's start.
    void publish(std::span<const std::uint32_t> formids, std::uint64_t updated_ms);

    Block mirror() const;

private:
    explicit TalkingOverlay(platform::SharedMapping mapping);

    mutable std::mutex mirror_mutex_;
    Block mirror_{};
    std::mutex mapping_mutex_;  // taken only inside mirror_mutex_
    std::optional<platform::SharedMapping> mapping_;
};

}  // namespace orvin::local
