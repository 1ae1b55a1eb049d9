/*
 * Publishes the talking ids by building a complete 88-byte image each time and storing it whole at
 * the start of the mapping. The same image is kept as a mirror, so mirror() can answer without
 * reading shared memory.
 */
#include "local/talking_overlay.hpp"

#include "local/le_bytes.hpp"

#include <algorithm>

namespace orvin::local {
namespace {

// The block starts as zeros, so unused id slots and the reserved bytes are zero and no id from an
// earlier, longer list survives.
TalkingOverlay::Block make_block(std::span<const std::uint32_t> formids, std::uint64_t updated_ms) {
    TalkingOverlay::Block block{};
    const std::size_t n = std::min(formids.size(), overlay_layout::max_formids);
    put_u32_le(block, overlay_layout::magic, overlay_layout::magic_value);
    put_u32_le(block, overlay_layout::version, overlay_layout::version_value);
    put_u32_le(block, overlay_layout::count, static_cast<std::uint32_t>(n));
    // Ids are packed from byte 12: the third goes to 12 + 4 * 2 = 20, and the sixteenth ends at
    // 76, where the reserved bytes start.
    for (std::size_t i = 0; i < n; ++i) put_u32_le(block, overlay_layout::formids + 4 * i, formids[i]);
    put_u64_le(block, overlay_layout::updated_ms, updated_ms);
    return block;
}

}  // namespace

// Needs no locks, since no other thread can hold the object yet.
TalkingOverlay::TalkingOverlay(platform::SharedMapping mapping)
    : mirror_(make_block({}, 0)), mapping_(std::move(mapping)) {
    mapping_->store(0, mirror_);
}

Result<std::unique_ptr<TalkingOverlay>> TalkingOverlay::create(const std::string& mapping_name) {
    auto created = platform::create_or_open_mapping(mapping_name, overlay_layout::size);
    if (auto* error = std::get_if<platform::MappingError>(&created)) {
        if (error->stage == platform::MappingError::Stage::open_object) {
            return Error("CreateFileMapping: " + error->os_message);
        }
        return Error("MapViewOfFile returned null");
    }
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<TalkingOverlay>(new TalkingOverlay(std::move(std::get<platform::SharedMapping>(created))));
}

void TalkingOverlay::publish(std::span<const std::uint32_t> formids, std::uint64_t updated_ms) {
    const std::lock_guard mirror_lock(mirror_mutex_);
    mirror_ = make_block(formids, updated_ms);
    // The mirror's lock is still held here, so concurrent publishers store in the order they
    // updated the mirror and the two copies cannot end up from different calls.
    const std::lock_guard mapping_lock(mapping_mutex_);
    if (mapping_) mapping_->store(0, mirror_);
}

TalkingOverlay::Block TalkingOverlay::mirror() const {
    const std::lock_guard lock(mirror_mutex_);
    return mirror_;
}

}  // namespace orvin::local
