/*
 * Keeps a full local image of the link block and copies it to shared memory from update(). The
 * setters change the local image alone, so a new context or identity reaches the client with the
 * next update while active. The attachment is one of three states: Closed has no mapping and is
 * retried, InUse holds a mapping that another program feeds, and Active is the one state in which
 * the image is stored. The local tick advances in every state and so also paces the re-checks.
 */
#include "local/mumble_link_writer.hpp"

#include "local/le_bytes.hpp"
#include "local/wide_text.hpp"

#include <algorithm>

namespace orvin::local {
namespace {

constexpr std::uint32_t link_version = 2;
// Counted in updates, not in time: how often the attachment is looked at depends on how often
// update() is called.
constexpr std::uint32_t recheck_every = 100;

void put_vec3(std::span<std::byte> block, std::size_t offset, const Vec3& v) {
    put_f32_le(block, offset, v.x);
    put_f32_le(block, offset + 4, v.y);
    put_f32_le(block, offset + 8, v.z);
}

void put_orientation(std::span<std::byte> block, std::size_t offset, const Orientation& o) {
    put_vec3(block, offset, o.position);
    put_vec3(block, offset + 12, o.front);
    put_vec3(block, offset + 24, o.top);
}

// Writes at most units - 1 code units and a zero unit; what follows the terminator is kept.
template <class WideText>
void put_wide_units(std::span<std::byte> block, std::size_t offset, std::size_t units, std::size_t char_bytes,
                    const WideText& wide) {
    // One unit is held back for the terminator, which the loop writes at index n. With 256 units,
    // a text of 300 gives n = 255: units 0 to 254 are text and unit 255 is zero.
    const std::size_t n = std::min(wide.size(), units - 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const auto unit = i < n ? static_cast<std::uint32_t>(wide[i]) : 0U;
        for (std::size_t b = 0; b < char_bytes; ++b) {
            block[offset + char_bytes * i + b] = static_cast<std::byte>((unit >> (8 * b)) & 0xFF);
        }
    }
}

void put_text_field(std::span<std::byte> block, std::size_t offset, std::size_t units, std::size_t char_bytes,
                    std::string_view text) {
    // The width picks the encoding, so one unit of the converted text fills exactly one character
    // of the field.
    if (char_bytes == 2) {
        put_wide_units(block, offset, units, char_bytes, utf8_to_utf16(text));
    } else {
        put_wide_units(block, offset, units, char_bytes, utf8_to_utf32(text));
    }
}

constexpr Orientation start_orientation{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};

}  // namespace

// The block starts zero-filled at the layout's size, so the tick, context and identity are empty
// until set. Attaching comes last and stores nothing: even when it succeeds, shared memory first
// receives the image in update().
MumbleLinkWriter::MumbleLinkWriter(std::string mapping_name, std::string_view name, std::string_view description,
                                   LinkLayout layout)
    : mapping_name_(std::move(mapping_name)), layout_(layout), block_(layout.size) {
    put_u32_le(block_, link_layout::ui_version, link_version);
    put_orientation(block_, link_layout::avatar, start_orientation);
    put_orientation(block_, layout_.camera, start_orientation);
    put_text_field(block_, link_layout::name, link_layout::name_units, layout_.char_bytes, name);
    put_text_field(block_, layout_.description, link_layout::description_units, layout_.char_bytes, description);
    state_ = attach();
}

MumbleLinkWriter::State MumbleLinkWriter::attach() {
    auto opened = platform::open_existing_mapping(mapping_name_, layout_.size);
    if (auto* error = std::get_if<platform::MappingError>(&opened)) return Closed{error->os_message};
    auto& mapping = std::get<platform::SharedMapping>(opened);
    // A non-zero version means another program is feeding the block.
    if (mapping.load_u32_le(link_layout::ui_version) != 0) {
        // Remembered as the baseline that recheck_attachment compares with to tell whether the
        // other program is still running.
        const std::uint32_t their_tick = mapping.load_u32_le(link_layout::ui_tick);
        return InUse{std::move(mapping), their_tick};
    }
    return Active{std::move(mapping)};
}

void MumbleLinkWriter::set_context(std::span<const std::uint8_t> bytes) {
    // A longer context is cut to the field's 256 bytes. A shorter one leaves the old bytes behind
    // it in place, so context_len alone tells where the current context ends.
    const std::size_t n = std::min(bytes.size(), link_layout::context_capacity);
    std::transform(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                   block_.begin() + static_cast<std::ptrdiff_t>(layout_.context),
                   [](std::uint8_t b) { return static_cast<std::byte>(b); });
    put_u32_le(block_, layout_.context_len, static_cast<std::uint32_t>(n));
}

void MumbleLinkWriter::set_identity(std::string_view text) {
    put_text_field(block_, layout_.identity, link_layout::identity_units, layout_.char_bytes, text);
}

std::uint32_t MumbleLinkWriter::tick() const { return get_u32_le(block_, link_layout::ui_tick); }

void MumbleLinkWriter::update(const Orientation& avatar, const Orientation& camera) {
    put_orientation(block_, link_layout::avatar, avatar);
    put_orientation(block_, layout_.camera, camera);
    put_u32_le(block_, link_layout::ui_tick, tick() + 1);
    // Runs after the tick has advanced and before the store, so a block gained by this check
    // receives the image in the same call. At tick 99 the update makes it 100 and checks.
    if (tick() % recheck_every == 0) recheck_attachment();
    if (auto* active = std::get_if<Active>(&state_)) active->mapping.store(0, block_);
}

// Moves the state forward: Closed tries to attach again, InUse may take the block over, and Active
// is left as it is.
void MumbleLinkWriter::recheck_attachment() {
    if (std::holds_alternative<Closed>(state_)) {
        state_ = attach();
        return;
    }
    if (auto* in_use = std::get_if<InUse>(&state_)) {
        // Both values are read from the other program's block, not from the local image, whose own
        // tick has been advancing all along.
        const std::uint32_t version = in_use->mapping.load_u32_le(link_layout::ui_version);
        const std::uint32_t their_tick = in_use->mapping.load_u32_le(link_layout::ui_tick);
        // The other writer has cleared the block or stopped advancing its tick.
        if (version == 0 || their_tick == in_use->last_tick) {
            // The temporary Active takes the mapping before the assignment destroys the InUse it
            // came from. The pointer in_use must not be used after this.
            state_ = Active{std::move(in_use->mapping)};
        } else {
            // Still alive: a tick seen as 500 and now 620 becomes the new baseline, and takeover
            // waits for a later check that finds 620 again.
            in_use->last_tick = their_tick;
        }
    }
}

void MumbleLinkWriter::deactivate() {
    // Only a block this writer feeds is zeroed; one in use by another program is let go with its
    // contents untouched. The zeroing must come before the state change, which destroys the
    // mapping.
    if (auto* active = std::get_if<Active>(&state_)) active->mapping.fill_zero();
    state_ = Closed{"Manually closed"};
}

MumbleLinkWriter::Attachment MumbleLinkWriter::attachment() const noexcept {
    if (std::holds_alternative<Active>(state_)) return Attachment::active;
    if (std::holds_alternative<InUse>(state_)) return Attachment::in_use;
    return Attachment::closed;
}

}  // namespace orvin::local
