#pragma once
// A bridge that listens without sound devices: its session's voice goes through the real receive
// path into a mixer nobody plays, and the test keeps every packet it received and the audio the
// receive path made of it, frame by frame, as the speaker numbered them.
#include "support/http_client.hpp"
#include "support/murmur_server.hpp"
#include "support/test_bridge.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvin::test {

// What one listener heard of one speaker: Opus payloads and 10 ms frames of decoded audio, by
// sequence number. A frame that stood in for a missing packet has audio but no payload.
struct Heard {
    std::map<std::uint64_t, std::vector<std::uint8_t>> packets;
    std::map<std::uint64_t, std::vector<std::int16_t>> frames;
};

using Frames = std::map<std::uint64_t, std::vector<std::int16_t>>;

// A fresh decoder over the 10 ms `packets` numbered `first` to `last`, concealing those in
// `missing` (and those not there) with the decoder's own guess: what a listener would make of
// them without redundancy.
Frames decode_afresh(const std::map<std::uint64_t, std::vector<std::uint8_t>>& packets, std::uint64_t first,
                     std::uint64_t last, const std::set<std::uint64_t>& missing = {});

// The numbers from the first to the last packet `some` heard that `all` heard and `some` did not.
std::set<std::uint64_t> missed(const Heard& all, const Heard& some);

class RecordingListener {
public:
    // Logs in as `user` to a murmurd at `server_port` (murmurd's own or a relay's).
    RecordingListener(const std::string& user, std::uint16_t server_port, const CertDigest& pin);
    // A copy of what was heard so far.
    Heard heard() const;
    nlohmann::json diag();

    TestBridge bridge;
    HttpClient client;

private:
    struct Shared {
        mutable std::mutex mutex;
        Heard heard;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace orvin::test
