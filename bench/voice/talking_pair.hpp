#pragma once
// Two bridges on murmurd, each sending a steady tone and hearing the other, for the benchmarks
// that measure the first one's control API beside one stream each way.
#include "live_bench.hpp"
#include "support/audio_bridge.hpp"
#include "support/pulse_server.hpp"
#include "support/wait_until.hpp"

#include <chrono>

namespace orvin::bench {

// A murmurd started before any member after it logs in.
struct StartedMurmur : test::MurmurServer {
    StartedMurmur() { start(); }
};

struct TalkingPair {
    TalkingPair() {
        pulse.pactl("set-default-source sink1.monitor");
        other.client.post_json("/audio/device", R"({"kind":"input","name":"Monitor of Other Mic Feed"})");
        for (auto* b : {&bridge, &other}) b->client.post_json("/audio/settings", R"({"output_gate_open":true})");
    }
    // Once both have sent two seconds of voice.
    void wait_until_talking() {
        test::eventually([&] { return bridge.packets_sent() > 200 && other.packets_sent() > 200; },
                         std::chrono::seconds(20));
    }

    // Sink 0: both bridges' speakers; sinks 1 and 2: their microphone feeds.
    test::PulseServer pulse{{"Bench Speakers", "Bench Mic Feed", "Other Mic Feed"}};
    StartedMurmur murmur;
    test::ChildProcess voice = tone_into("sink1");
    test::ChildProcess other_voice = tone_into("sink2", 660);
    test::MicBridge bridge{"bridge", murmur};
    test::MicBridge other{"other", murmur};
};

}  // namespace orvin::bench
