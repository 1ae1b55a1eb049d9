// A bridge's voice through murmurd to two listeners, one of them behind a relay that loses one
// datagram in 25: each lost frame is rebuilt from the redundancy in the packet after it, counted
// as rebuilt in /audio/diag, and sounds far closer to what the other listener heard than the
// decoder's own concealment of it would.
#include "support/audio_bridge.hpp"
#include "support/pulse_server.hpp"
#include "support/recording_listener.hpp"
#include "support/tone_source.hpp"
#include "support/udp_relay.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"
#include "dsp/samples.hpp"
#include "support/voice_like.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

std::vector<float> as_floats(const std::vector<std::int16_t>& samples) {
    std::vector<float> out;
    for (const auto s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
}

double squared_difference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::pow(static_cast<double>(a[i]) - static_cast<double>(b[i]), 2);
    return sum;
}

TEST(VoiceLoss, SingleLostPacketsAreRebuiltFromTheNextOne) {
    PulseServer pulse{{"Loss Mic Feed"}};
    auto context = *voice::AudioContext::create("orvin-test");
    const auto sinks = *context->devices(voice::DeviceKind::output);
    const LoopSource speech(*context, sinks[0], as_floats(voice::test::voice_like(4 * voice::engine_rate)));

    MurmurServer murmur;
    murmur.start();
    UdpRelay relay(murmur.port());
    AudioBridge talker("talker", murmur);
    RecordingListener clean("clean", murmur.port(), murmur.cert_sha256());
    RecordingListener lossy("lossy", relay.port(), murmur.cert_sha256());
    ASSERT_TRUE(talker.capture_runs());
    ASSERT_TRUE(eventually([&] { return lossy.diag()["voice_transport"] == "udp" && talker.diag()["voice_transport"] == "udp"; }));

    // The synthetic voice is not speech to the noise suppressor; what is measured here is the way
    // the packets go.
    talker.client.post_json("/audio/processing",
                            R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
    relay.drop_one_in_to_client(25);
    talker.client.post_json("/audio/settings", R"({"mute_input":false})");
    std::this_thread::sleep_for(6s);
    talker.client.post_json("/audio/settings", R"({"mute_input":true})");
    std::this_thread::sleep_for(300ms);

    const Heard all = clean.heard();
    const Heard some = lossy.heard();
    ASSERT_GT(some.packets.size(), 300u);
    const std::uint64_t first = some.packets.begin()->first;
    const std::uint64_t last = some.packets.rbegin()->first;
    const std::set<std::uint64_t> lost = missed(all, some);
    ASSERT_GE(lost.size(), 10u);
    const Frames reference = decode_afresh(all.packets, first, last);
    const Frames concealed = decode_afresh(all.packets, first, last, lost);
    // Up to the first loss both listeners decoded the same packets alike.
    for (std::uint64_t seq = first; seq < *lost.begin(); ++seq) ASSERT_EQ(some.frames.at(seq), reference.at(seq)) << seq;

    // The lost frame and the two after it, where the decoder settles again.
    double signal = 0, rebuilt_error = 0, concealed_error = 0;
    for (const std::uint64_t seq : lost) {
        for (std::uint64_t at = seq; at < seq + 3 && at <= last; ++at) {
            ASSERT_TRUE(some.frames.contains(at)) << at;
            signal += squared_difference(reference.at(at), std::vector<std::int16_t>(voice::frame_samples));
            rebuilt_error += squared_difference(some.frames.at(at), reference.at(at));
            concealed_error += squared_difference(concealed.at(at), reference.at(at));
        }
    }
    EXPECT_LT(rebuilt_error, 0.4 * concealed_error)
        << "error against the lossless reception: rebuilt " << rebuilt_error / signal << ", concealed "
        << concealed_error / signal << " of the signal";
    EXPECT_LT(rebuilt_error, 0.2 * signal);

    const auto diag = lossy.diag();
    EXPECT_GE(diag["audio_frames_rebuilt"].get<double>(), 0.8 * static_cast<double>(lost.size())) << diag.dump();
    EXPECT_LE(diag["audio_frames_rebuilt"].get<std::size_t>() + diag["audio_frames_concealed"].get<std::size_t>(),
              lost.size() + 2)
        << "every missing frame is counted once";
}

}  // namespace
}  // namespace orvin::test
