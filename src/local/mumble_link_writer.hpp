#pragma once
// Feeds the Mumble Link block that a Mumble client on this machine reads the player's
// position, identity and context from. The client creates the block; the writer only attaches
// to it, and only while no other program is feeding it.
#include "platform/shared_memory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvin::local {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Orientation {
    Vec3 position;
    Vec3 front;
    Vec3 top;
};

// Offsets of the block's fields (little-endian, UTF-16 texts).
namespace link_layout {
inline constexpr std::size_t size = 5460;
inline constexpr std::size_t ui_version = 0;
inline constexpr std::size_t ui_tick = 4;
inline constexpr std::size_t avatar = 8;  // position, front, top: 3 × 12 bytes
inline constexpr std::size_t name = 44;
inline constexpr std::size_t name_units = 256;
inline constexpr std::size_t camera = 556;
inline constexpr std::size_t identity = 592;
inline constexpr std::size_t identity_units = 256;
inline constexpr std::size_t context_len = 1104;
inline constexpr std::size_t context = 1108;
inline constexpr std::size_t context_capacity = 256;
inline constexpr std::size_t description = 1364;
inline constexpr std::size_t description_units = 2048;
}  // namespace link_layout

class MumbleLinkWriter {
public:
    enum class Attachment { closed, in_use, active };
    using Block = std::array<std::byte, link_layout::size>;

    // Fills the local copy and tries to attach at once; not finding the block is not an error.
    MumbleLinkWriter(std::string mapping_name, std::string_view name, std::string_view description);

    void set_context(std::span<const std::uint8_t> bytes);
    void set_identity(std::string_view text);
    // Stores the vectors, advances the tick, re-checks the attachment every 100th tick and
    // copies the block into shared memory while active.
    void update(const Orientation& avatar, const Orientation& camera);
    // Zeroes the shared block (uiVersion 0: no game linked) and detaches.
    void deactivate();

    Attachment attachment() const noexcept;
    const Block& local_block() const noexcept { return block_; }

private:
    struct Closed {
        std::string reason;
    };
    struct InUse {
        platform::SharedMapping mapping;
        std::uint32_t last_tick;
    };
    struct Active {
        platform::SharedMapping mapping;
    };
    using State = std::variant<Closed, InUse, Active>;

    State attach();
    void recheck_attachment();
    std::uint32_t tick() const;

    std::string mapping_name_;
    Block block_{};
    State state_;
};

}  // namespace orvin::local
