#pragma once
// Feeds the Mumble Link block that a Mumble client on this machine reads the player's
// position, identity and context from. The client creates the block; the writer only attaches
// to it, and only while no other program is feeding it.
#include "platform/shared_memory.hpp"
#include "platform/wide_char.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvin::local {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Orientation {
    Vec3 position;
    Vec3 front;
    Vec3 top;
};

// Offsets of the block's fields (little-endian). The texts are in the wide characters of the
// Mumble client's platform, which moves every field after the name: UTF-16 on Windows (5,460
// bytes), UTF-32 on Linux (10,580 bytes).
struct LinkLayout {
    std::size_t char_bytes;
    std::size_t camera;
    std::size_t identity;
    std::size_t context_len;
    std::size_t context;
    std::size_t description;
    std::size_t size;
};

namespace link_layout {
inline constexpr std::size_t ui_version = 0;
inline constexpr std::size_t ui_tick = 4;
inline constexpr std::size_t avatar = 8;  // position, front, top: 3 × 12 bytes
inline constexpr std::size_t name = 44;
inline constexpr std::size_t name_units = 256;
inline constexpr std::size_t identity_units = 256;
inline constexpr std::size_t context_capacity = 256;
inline constexpr std::size_t description_units = 2048;

constexpr LinkLayout with_char_bytes(std::size_t char_bytes) {
    LinkLayout layout{};
    layout.char_bytes = char_bytes;
    layout.camera = name + name_units * char_bytes;
    layout.identity = layout.camera + 36;
    layout.context_len = layout.identity + identity_units * char_bytes;
    layout.context = layout.context_len + 4;
    layout.description = layout.context + context_capacity;
    layout.size = layout.description + description_units * char_bytes;
    return layout;
}

inline constexpr LinkLayout utf16 = with_char_bytes(2);
inline constexpr LinkLayout utf32 = with_char_bytes(4);
// What a Mumble client on this machine creates.
inline constexpr LinkLayout native = with_char_bytes(platform::wide_char_bytes);
}  // namespace link_layout

class MumbleLinkWriter {
public:
    enum class Attachment { closed, in_use, active };

    // Fills the local copy and tries to attach at once; not finding the block is not an error.
    MumbleLinkWriter(std::string mapping_name, std::string_view name, std::string_view description,
                     LinkLayout layout = link_layout::native);

    void set_context(std::span<const std::uint8_t> bytes);
    void set_identity(std::string_view text);
    // Stores the vectors, advances the tick, re-checks the attachment every 100th tick and
    // copies the block into shared memory while active.
    void update(const Orientation& avatar, const Orientation& camera);
    // Zeroes the shared block (uiVersion 0: no game linked) and detaches.
    void deactivate();

    Attachment attachment() const noexcept;
    std::span<const std::byte> local_block() const noexcept { return block_; }
    const LinkLayout& layout() const noexcept { return layout_; }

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
    LinkLayout layout_;
    std::vector<std::byte> block_;
    State state_;
};

}  // namespace orvin::local
