#pragma once
// The program beside a bridge of this build on one murmurd and one PulseAudio daemon. Sinks 0 and
// 1: the bridge's speakers and microphone feed (its defaults); 2 and 3: the program's, which it
// is given by name. The program only talks to the server its build is pinned to, so the tests
// run when ORVIN_PROGRAM_SERVER_CERT names the folder with that server's cert.pem and key.pem
// (scripts/test-windows.sh gives it for the Windows program).
#include "app/bridge_process.hpp"
#include "support/audio_bridge.hpp"
#include "support/http_client.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "devices/audio_io.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace orvin::test {

class ProgramSound : public testing::Test {
protected:
    void SetUp() override;

    const std::optional<std::filesystem::path> certificate = pinned_server_certificate();
    const std::chrono::milliseconds patience = std::chrono::seconds(30) * program_under_test().patience;
    const std::uint16_t port = free_port();
    std::optional<PulseServer> pulse;
    std::shared_ptr<voice::AudioContext> context;
    std::vector<voice::AudioDevice> sinks, monitors;
    std::optional<MurmurServer> murmur;
    std::optional<BridgeProcess> program;
    std::optional<HttpClient> api;
    std::optional<MicBridge> bridge;
};

}  // namespace orvin::test
