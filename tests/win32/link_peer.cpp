// Plays the other side of the bridge's shared blocks on Windows, as a Mumble client and an
// in-game overlay do: creates the Mumble Link block, then reads what the running bridge writes
// into it and into its talking overlay, at the offsets the two formats publish.
//   link_peer.exe <x> <y> <z> <cell> <formid>   (the position and cell the test reports to
//   the bridge, and a form id it reports as talking)
// Prints "link block ready" once the block exists; exits 0 when everything was seen in 30 s.
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr DWORD link_size = 5460;
constexpr DWORD overlay_size = 88;
// Game units to metres: the float with bits 0x3C6A161E (about 1/70).
const float metres_per_unit = std::bit_cast<float>(std::uint32_t{0x3C6A161E});

std::uint32_t u32_at(const unsigned char* block, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, block + offset, 4);
    return value;
}

float f32_at(const unsigned char* block, std::size_t offset) {
    float value;
    std::memcpy(&value, block + offset, 4);
    return value;
}

// UTF-16 text up to its terminator, narrowed (the texts checked here are ASCII).
std::string utf16_at(const unsigned char* block, std::size_t offset, std::size_t units) {
    std::string text;
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<std::uint16_t>(block[offset + 2 * i] | (block[offset + 2 * i + 1] << 8));
        if (unit == 0) break;
        text += unit < 128 ? static_cast<char>(unit) : '?';
    }
    return text;
}

bool close_to(float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(1.0f, std::fabs(b)); }

struct Expected {
    float x, y, z;  // game units
    std::string cell;
    std::uint32_t formid;
};

// What a linked Mumble client reads: the game, the position (metres, y up) and the context.
std::string link_problem(const unsigned char* block, const Expected& e, std::uint32_t first_tick) {
    if (u32_at(block, 0) != 2) return "uiVersion is " + std::to_string(u32_at(block, 0));
    if (u32_at(block, 4) == first_tick) return "uiTick does not move";
    if (utf16_at(block, 44, 256) != "Tessaland Realm") return "name is '" + utf16_at(block, 44, 256) + "'";
    const float position[3] = {e.x * metres_per_unit, e.z * metres_per_unit, e.y * metres_per_unit};
    for (const std::size_t base : {std::size_t{8}, std::size_t{556}}) {
        for (int i = 0; i < 3; ++i) {
            if (!close_to(f32_at(block, base + 4 * i), position[i])) {
                return "position at " + std::to_string(base) + " is off: " + std::to_string(f32_at(block, base + 4 * i));
            }
        }
    }
    const std::string context = std::string("dovez-orvin", 11) + '\0' + e.cell;
    if (u32_at(block, 1104) != context.size()) return "context_len is " + std::to_string(u32_at(block, 1104));
    if (std::memcmp(block + 1108, context.data(), context.size()) != 0) return "context differs";
    if (utf16_at(block, 592, 256).find("\"cell\":\"" + e.cell + "\"") == std::string::npos) {
        return "identity is '" + utf16_at(block, 592, 256) + "'";
    }
    if (utf16_at(block, 1364, 2048) != "Tessaland Realm proximity voice bridge") return "description differs";
    return "";
}

std::string overlay_problem(const unsigned char* block, const Expected& e) {
    if (u32_at(block, 0) != 0xDEADBEEF) return "no magic";
    if (u32_at(block, 4) != 1) return "version is " + std::to_string(u32_at(block, 4));
    if (u32_at(block, 8) < 1 || u32_at(block, 12) != e.formid) return "the talking form id is not listed";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: link_peer.exe <x> <y> <z> <cell> <formid>\n");
        return 2;
    }
    const Expected expected{std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr), std::strtof(argv[3], nullptr),
                            argv[4], static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10))};
    HANDLE link = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, link_size, L"MumbleLink");
    if (link == nullptr) return 3;
    const auto* link_block = static_cast<const unsigned char*>(MapViewOfFile(link, FILE_MAP_ALL_ACCESS, 0, 0, link_size));
    if (link_block == nullptr) return 3;
    std::printf("link block ready\n");
    std::fflush(stdout);

    const std::uint32_t first_tick = u32_at(link_block, 4);
    std::string link_issue = "nothing written", overlay_issue = "no overlay block";
    const unsigned char* overlay_block = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && (!link_issue.empty() || !overlay_issue.empty())) {
        link_issue = link_problem(link_block, expected, first_tick);
        if (overlay_block == nullptr) {
            if (HANDLE overlay = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\OrvinVoiceOverlay")) {
                overlay_block = static_cast<const unsigned char*>(MapViewOfFile(overlay, FILE_MAP_READ, 0, 0, overlay_size));
            }
        }
        if (overlay_block != nullptr) overlay_issue = overlay_problem(overlay_block, expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!link_issue.empty()) std::printf("link block: %s\n", link_issue.c_str());
    if (!overlay_issue.empty()) std::printf("overlay block: %s\n", overlay_issue.c_str());
    if (link_issue.empty() && overlay_issue.empty()) std::printf("link and overlay blocks as a Mumble client and an overlay read them\n");
    return link_issue.empty() && overlay_issue.empty() ? 0 : 1;
}
