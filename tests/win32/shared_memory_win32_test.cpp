// The Windows shared blocks on real Win32 file mappings (run under Wine on the build machine):
// attach, take-over from another writer, deactivation and the overlay block.
#include "local/mumble_link_writer.hpp"
#include "local/talking_overlay.hpp"
#include "platform/shared_memory.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Shared by the four tests, which main runs one after another. A failed check only adds to the
// count, so one run reports every mismatch it reaches.
int passed = 0;
int failed = 0;

void check(bool ok, const char* what, int line) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED line %d: %s\n", line, what);
    }
}
// A macro so that the report carries the source text of the condition and the line of the check
// itself, which a plain function call could not supply.
#define CHECK(expr) check((expr), #expr, __LINE__)

// A block created the way a Mumble client on Windows creates "MumbleLink".
class MumbleClientBlock {
public:
    MumbleClientBlock() {
        // INVALID_HANDLE_VALUE asks for memory backed by the page file, which Windows hands out
        // zeroed. The name lasts only while something holds the mapping open, so each test that
        // declares this object starts from an empty block.
        handle_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5460, L"MumbleLink");
        view_ = static_cast<std::uint8_t*>(MapViewOfFile(handle_, FILE_MAP_ALL_ACCESS, 0, 0, 5460));
    }
    ~MumbleClientBlock() {
        UnmapViewOfFile(view_);
        CloseHandle(handle_);
    }
    std::uint32_t u32(std::size_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, view_ + offset, 4);
        return v;
    }
    void set_u32(std::size_t offset, std::uint32_t v) { std::memcpy(view_ + offset, &v, 4); }
    bool all_zero() const {
        for (std::size_t i = 0; i < 5460; ++i) {
            if (view_[i] != 0) return false;
        }
        return true;
    }
    const std::uint8_t* bytes() const { return view_; }

private:
    HANDLE handle_;
    std::uint8_t* view_;
};

const orvin::local::Orientation moved{{1, 2, 3}, {0, 0, 1}, {0, 1, 0}};

void update_times(orvin::local::MumbleLinkWriter& writer, int n) {
    for (int i = 0; i < n; ++i) writer.update(moved, moved);
}

// Needs a machine where nothing holds the Mumble block open. The 100 updates take the writer as
// far as the tick at which the next test sees it re-open, and here it must find nothing.
void link_writer_without_mumble_stays_closed() {
    orvin::local::MumbleLinkWriter writer(orvin::platform::mumble_link_mapping_name(), "Tessaland Realm", "d");
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::closed);
    update_times(writer, 100);
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::closed);
}

void link_writer_attaches_writes_and_deactivates() {
    // Declared before the writer, so the block exists when the writer's constructor looks for it
    // and outlives the writer at the end of the test.
    MumbleClientBlock mumble;
    orvin::local::MumbleLinkWriter writer(orvin::platform::mumble_link_mapping_name(), "Tessaland Realm", "d");
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::active);
    writer.set_identity("{\"name\":\"A\"}");
    update_times(writer, 1);
    CHECK(mumble.u32(0) == 2);
    CHECK(mumble.u32(4) == 1);
    // Compares the full block, so a field written only to the local copy or only to the shared one
    // shows up.
    CHECK(std::memcmp(mumble.bytes(), writer.local_block().data(), 5460) == 0);
    // UTF-16 with the low byte first: 'T' is 0x54 followed by 0x00.
    CHECK(mumble.bytes()[44] == 'T' && mumble.bytes()[45] == 0);
    CHECK(mumble.bytes()[592] == '{');
    writer.deactivate();
    CHECK(mumble.all_zero());
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::closed);
    // One update came before deactivate(), so 1 + 99 = 100. The tick check below also shows that
    // deactivation does not restart the count.
    update_times(writer, 99);  // tick 100 re-opens the cleared block
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::active);
    CHECK(mumble.u32(4) == 100);
}

void link_writer_takes_over_a_stopped_writer() {
    MumbleClientBlock mumble;
    // Set before the writer is constructed, so that it finds the block already occupied, with tick
    // 500.
    mumble.set_u32(0, 2);
    mumble.set_u32(4, 500);
    orvin::local::MumbleLinkWriter writer(orvin::platform::mumble_link_mapping_name(), "n", "d");
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::in_use);
    update_times(writer, 99);
    // The other writer moves from 500 to 520 just before update 100, so the check made there sees
    // a live writer and leaves the block alone. By update 200 the tick is still 520, which counts
    // as stopped, and the writer's own tick of 200 replaces it.
    mumble.set_u32(4, 520);
    update_times(writer, 1);
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::in_use);
    CHECK(mumble.u32(4) == 520);
    update_times(writer, 100);
    CHECK(writer.attachment() == orvin::local::MumbleLinkWriter::Attachment::active);
    CHECK(mumble.u32(4) == 200);
}

void overlay_block_is_shared_and_published() {
    const std::string name = orvin::platform::talking_overlay_mapping_name();
    auto first = orvin::local::TalkingOverlay::create(name);
    CHECK(first.has_value());
    const std::uint32_t ids[] = {7, 20};
    (*first)->publish(ids, 1234);
    HANDLE reader_handle = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    CHECK(reader_handle != nullptr);
    const auto* view = static_cast<const std::uint8_t*>(MapViewOfFile(reader_handle, FILE_MAP_READ, 0, 0, 88));
    std::uint64_t head = 0;
    std::memcpy(&head, view, 8);
    // Two little-endian 32-bit fields read as one number: the magic 0xDEADBEEF in the low half,
    // version 1 in the high half.
    CHECK(head == 0x00000001DEADBEEFull);
    // Looks at the lowest byte of each field: the count, the two ids four bytes apart, and 1234 =
    // 0x4D2, which leaves 0xD2.
    CHECK(view[8] == 2 && view[12] == 7 && view[16] == 20 && view[80] == (1234 & 0xFF));
    auto second = orvin::local::TalkingOverlay::create(name);  // a second bridge opens the same block
    CHECK(second.has_value());
    // Read through the view opened earlier, so the zeros prove that the second create reached the
    // same memory and reset what the first had published.
    CHECK(view[8] == 0 && view[12] == 0 && view[80] == 0);
    UnmapViewOfFile(view);
    CloseHandle(reader_handle);

    // A backslash in a mapping name separates a namespace prefix, and this prefix does not exist,
    // so Windows refuses the name.
    auto refused = orvin::local::TalkingOverlay::create("NoSuchNamespace\\OrvinVoiceOverlay");
    CHECK(!refused.has_value());
    // Testing !refused first keeps error() from being called on a result that holds a value.
    CHECK(!refused && refused.error().message().rfind("CreateFileMapping: ", 0) == 0);
}

}  // namespace

int main() {
    link_writer_without_mumble_stays_closed();
    link_writer_attaches_writes_and_deactivates();
    link_writer_takes_over_a_stopped_writer();
    overlay_block_is_shared_and_published();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
