#include "support/session_bridge.hpp"

#include <chrono>
#include <thread>

namespace orvin::test {
using namespace std::chrono_literals;

SessionBridge::SessionBridge(const std::string& user, std::uint16_t port, const CertDigest& pin,
                             const std::string& parent_channel)
    : bridge(user), audio(std::make_shared<TestAudio>(bridge.io().get_executor())), client(bridge.port()) {
    mumble_client::SessionConfig config{"127.0.0.1", port, user, pin, {}};
    config.parent_channel = parent_channel;
    bridge.start_session(std::move(config), audio);
}

nlohmann::json SessionBridge::diag() { return nlohmann::json::parse(client.get("/audio/diag").body); }

bool SessionBridge::knows(const std::string& name) { return bridge.knows(name); }

void SessionBridge::position(float x, float y, const std::string& cell) {
    client.post_json("/pos", R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                                 R"(,"z":0,"yaw":0,"cell_id":")" + cell + "\"}");
}

void SessionBridge::talk(int frames) {
    // The pause matches the 10 ms a frame lasts, so frames arrive at speaking pace: talk(50) takes
    // at least 500 ms plus the closing 200 ms.
    for (int i = 0; i < frames; ++i) {
        audio->feed();
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
}

}  // namespace orvin::test
