// Received voice with real Opus packets: late, repeated and overtaken packets, waits that end
// between packets, gap concealment by sequence number for packets of 10 to 120 ms, talk-spurt
// ends, users who leave, the speaker's metadata from the session tables, and the one-second
// buffer cap.
#include "playback/voice_receive.hpp"
#include "dsp/samples.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace orvin::voice {
namespace {

constexpr std::uint32_t speaker_id = 7;

// `samples` of a soft tone advancing `step` radians a sample, from sample `start` on.
std::vector<std::int16_t> tone(std::size_t samples, double step, std::size_t start = 0) {
    std::vector<std::int16_t> pcm(samples);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(8000.0 * std::sin(step * static_cast<double>(start + i)));
    }
    return pcm;
}

std::vector<std::uint8_t> encode(OpusEncoder* encoder, const std::vector<std::int16_t>& pcm) {
    std::vector<std::uint8_t> packet(4000);
    const int n = opus_encode(encoder, pcm.data(), static_cast<int>(pcm.size()), packet.data(),
                              static_cast<opus_int32>(packet.size()));
    EXPECT_GT(n, 0);
    packet.resize(static_cast<std::size_t>(std::max(n, 0)));
    return packet;
}

// A packet of `samples` (a legal Opus duration) of a soft tone.
std::vector<std::uint8_t> opus_packet(std::size_t samples = frame_samples) {
    auto encoder = make_voice_encoder();
    EXPECT_TRUE(encoder);
    return encode(encoder->get(), tone(samples, 0.13));
}

// Consecutive 10 ms packets of one tone from one encoder, optionally with in-band redundancy.
std::vector<std::vector<std::uint8_t>> opus_stream(std::size_t packets, bool redundancy) {
    auto encoder = make_voice_encoder();
    EXPECT_TRUE(encoder);
    // As another client might send it: the bridge's own encoder always adds some.
    opus_encoder_ctl(encoder->get(), OPUS_SET_INBAND_FEC(redundancy ? 1 : 0));
    if (redundancy) opus_encoder_ctl(encoder->get(), OPUS_SET_PACKET_LOSS_PERC(20));
    std::vector<std::vector<std::uint8_t>> stream;
    for (std::size_t p = 0; p < packets; ++p) {
        stream.push_back(encode(encoder->get(), tone(frame_samples, 0.05, p * frame_samples)));
    }
    return stream;
}

// What a fresh decoder makes of `steps`: a packet, or (for an empty one) a concealed frame
// rebuilt from the packet after it when `rebuild` is set.
std::vector<std::int16_t> decoded(const std::vector<std::vector<std::uint8_t>>& steps, bool rebuild) {
    auto decoder = make_voice_decoder();
    EXPECT_TRUE(decoder);
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> pcm(max_decoded_samples);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool missing = steps[i].empty();
        const auto& source = missing && rebuild ? steps[i + 1] : steps[i];
        const int n = opus_decode(decoder->get(), source.empty() ? nullptr : source.data(),
                                  static_cast<opus_int32>(source.size()), pcm.data(),
                                  missing ? static_cast<int>(frame_samples) : static_cast<int>(pcm.size()),
                                  missing && rebuild ? 1 : 0);
        EXPECT_GT(n, 0);
        out.insert(out.end(), pcm.begin(), pcm.begin() + std::max(n, 0));
    }
    return out;
}

class Receive : public testing::Test {
protected:
    mumble_client::SessionTables tables{std::make_shared<Guarded<std::map<std::uint32_t, std::string>>>(),
                                        std::make_shared<Guarded<std::map<std::string, float>>>(),
                                        std::make_shared<Guarded<std::map<std::string, std::string>>>()};
    std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(std::make_shared<Guarded<state::ListenerPosition>>(),
                                                           std::make_shared<Guarded<std::string>>(state::unknown_cell));
    VoiceReceiveState state;
    boost::asio::io_context io;
    const std::vector<std::uint8_t> frame = opus_packet();

    transport::VoiceAudio packet(std::uint64_t seq, bool empty = false) const {
        return packet_of(seq, empty ? std::vector<std::uint8_t>{} : frame, empty);
    }
    static transport::VoiceAudio packet_of(std::uint64_t seq, std::vector<std::uint8_t> data, bool terminator = false) {
        return transport::VoiceAudio{.target = 0, .session_id = speaker_id, .seq_num = seq,
                                     .payload = transport::OpusPayload{std::move(data), terminator},
                                     .position_info = std::nullopt};
    }
    void receive(const transport::VoiceAudio& audio, VoiceStream stream = VoiceStream::positional) {
        ASSERT_TRUE(receive_voice(audio, stream, state, tables, mixer.get()));
    }
    std::optional<SpeakerState> speaker() const {
        return mixer->speakers().with([](const SpeakerTable& speakers) -> std::optional<SpeakerState> {
            if (const auto found = speakers.find(speaker_id); found != speakers.end()) return found->second;
            return std::nullopt;
        });
    }
    std::size_t buffered() const { return speaker() ? speaker()->buffer.size() : 0; }
    // Enough of the speaker's audio ahead of the listener that a missing packet can be waited for.
    void fill_listener() { push_speaker_audio(*mixer, speaker_id, std::vector<std::int16_t>(hold_floor_samples), {}); }
    std::size_t buffered_after_fill() const { return buffered() - hold_floor_samples; }
    std::vector<std::int16_t> buffer_contents() const {
        std::vector<std::int16_t> samples;
        if (const auto found = speaker()) {
            for (std::size_t i = 0; i < found->buffer.size(); ++i) samples.push_back(found->buffer[i]);
        }
        return samples;
    }
};

TEST_F(Receive, WhispersComeOnAStreamOfTheirOwnAndOnlyFromTheParty) {
    tables.roster->set({{speaker_id, "ana"}});
    receive(packet(0), VoiceStream::party);
    EXPECT_TRUE(mixer->speakers().get().empty()) << "ana is not in our party: not even decoded";
    tables.listener_choices->with([](state::ListenerChoices& c) { state::set_party(c, {"ana"}); });
    receive(packet(1), VoiceStream::party);
    receive(packet(7));  // her voice around us, in a spurt of its own
    const auto speakers = mixer->speakers().get();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers.at({speaker_id, VoiceStream::party}).buffer.size(), frame_samples);
    EXPECT_EQ(speakers.at({speaker_id, VoiceStream::party}).name, "ana");
    EXPECT_EQ(speakers.at(speaker_id).buffer.size(), frame_samples) << "neither stream waits for the other's frames";
    state.forget(speaker_id);
    mixer->forget_speaker(speaker_id);
    EXPECT_TRUE(mixer->speakers().get().empty());
    EXPECT_EQ(state.speaker_count(), 0u);
}

TEST_F(Receive, LatePacketsAreDroppedAndShortGapsConcealed) {
    struct Step {
        std::uint64_t seq;
        bool empty;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t frames;  // 10 ms frames in the speaker's buffer at the end
    };
    const Case cases[] = {
        {"first packet ever", {{10, false}}, 1},
        {"10, 11, 13: 13 waits for 12", {{10, false}, {11, false}, {13, false}}, 2},
        {"10, 11, 13, 16: 12 is lost once 16 came, 14 and 15 are awaited",
         {{10, false}, {11, false}, {13, false}, {16, false}}, 4},
        {"10, 16: five concealed", {{10, false}, {16, false}}, 7},
        {"10, 17: six missing is a new spurt", {{10, false}, {17, false}}, 2},
        {"10, 12, 11: the overtaken one plays in its place", {{10, false}, {12, false}, {11, false}}, 3},
        {"10, 12, 12, 11: a repeated held one plays once", {{10, false}, {12, false}, {12, false}, {11, false}}, 3},
        {"10, 12, 11, 11: one behind the last played is late", {{10, false}, {12, false}, {11, false}, {11, false}}, 3},
        {"10, 12, end: the end conceals 11 and plays 12", {{10, false}, {12, false}, {13, true}}, 3},
        {"10, 10: a repeated datagram plays once", {{10, false}, {10, false}}, 1},
        {"500, 5: a far step back is a new stream", {{500, false}, {5, false}}, 2},
        {"10, terminator, 20: a new spurt", {{10, false}, {11, true}, {20, false}}, 2},
    };
    for (const auto& c : cases) {
        state = VoiceReceiveState{};
        mixer->speakers().set({});
        fill_listener();
        for (const auto& step : c.steps) receive(packet(step.seq, step.empty));
        EXPECT_EQ(buffered_after_fill(), c.frames * frame_samples) << c.name;
    }
}

// The sequence number counts 10 ms frames: a 20 ms packet moves it by two.
TEST_F(Receive, LongerPacketsAdvanceTheSequenceByTheirFrames) {
    const auto twenty = opus_packet(2 * frame_samples);
    struct Case {
        const char* name;
        std::vector<std::uint64_t> seqs;
        std::size_t frames;
    };
    const Case cases[] = {
        {"20 ms packets in a row: nothing concealed", {10, 12, 14, 16}, 8},
        {"one 20 ms packet lost: two frames concealed once 16 came", {10, 14, 16}, 8},
        {"a packet inside the last one is late", {10, 11}, 2},
        {"a packet inside a held one is dropped", {10, 14, 15, 12}, 6},
    };
    for (const auto& c : cases) {
        state = VoiceReceiveState{};
        mixer->speakers().set({});
        fill_listener();
        for (const auto seq : c.seqs) receive(packet_of(seq, twenty));
        EXPECT_EQ(buffered_after_fill(), c.frames * frame_samples) << c.name;
    }
}

// Datagrams that overtook each other on the way play in the order they were sent.
TEST_F(Receive, OvertakenPacketsPlayInOrder) {
    const auto stream = opus_stream(4, false);
    fill_listener();
    for (const std::uint64_t seq : {0, 2, 3, 1}) receive(packet_of(seq, stream[seq]));
    auto expected = std::vector<std::int16_t>(hold_floor_samples);
    std::ranges::copy(decoded(stream, false), std::back_inserter(expected));
    EXPECT_EQ(buffer_contents(), expected);
}

// Waiting longer would leave the listener without this speaker's audio: the gap is concealed.
TEST_F(Receive, AListenerRunningShortDoesNotWaitForAMissingPacket) {
    receive(packet(0));
    receive(packet(2));
    EXPECT_EQ(buffered(), 3 * frame_samples);
    receive(packet(1));
    EXPECT_EQ(buffered(), 3 * frame_samples) << "too late once concealed";
}

// Between packets too: when no packet comes to end the wait, the listener's running down to the
// floor does.
TEST_F(Receive, AWaitEndsBeforeTheListenerRunsOut) {
    auto receiver = make_voice_receiver(tables, mixer, io.get_executor());
    fill_listener();
    receiver->receive_voice(packet(0), mumble_client::ReceivedVoice::positional);
    receiver->receive_voice(packet(2), mumble_client::ReceivedVoice::positional);
    const std::size_t waiting = buffered();
    io.run_for(std::chrono::milliseconds(30));  // well within the longest wait
    EXPECT_EQ(buffered(), waiting) << "the listener still had enough to wait";

    // The listener plays its way down to the floor; 2 has been waiting for 1 since.
    mixer->speakers().with([](SpeakerTable& speakers) { speakers.at(speaker_id).buffer.keep_newest(hold_floor_samples); });
    io.restart();
    io.run_for(std::chrono::milliseconds(60));
    EXPECT_EQ(buffered(), hold_floor_samples + 2 * frame_samples) << "1 concealed, 2 played";

    receiver->receive_voice(packet(4), mumble_client::ReceivedVoice::positional);
    const std::size_t left_behind = buffered();
    receiver.reset();  // with a wake-up pending
    io.restart();
    io.run_for(std::chrono::milliseconds(60));
    EXPECT_EQ(buffered(), left_behind);
}

// A listener that is not playing the speaker never runs down: the wait still ends.
TEST_F(Receive, AWaitLastsAtMostTheLongestWait) {
    fill_listener();
    receive(packet(0));
    receive(packet(2));
    const auto start = clock::Monotonic::now();
    const std::size_t waiting = buffered();
    EXPECT_TRUE(state.stop_overdue_waits(*mixer, start));
    EXPECT_TRUE(state.stop_overdue_waits(*mixer, start + longest_wait - std::chrono::milliseconds(2)));
    EXPECT_EQ(buffered(), waiting);
    EXPECT_FALSE(state.stop_overdue_waits(*mixer, start + longest_wait));
    EXPECT_EQ(buffered(), waiting + 2 * frame_samples) << "1 concealed, 2 played";
}

// A lost packet is rebuilt from the redundancy in the one after it where the sender put some,
// and counted as rebuilt; without redundancy it is concealed, and counted so.
TEST_F(Receive, ALostFrameIsRebuiltFromTheNextPacket) {
    auto stream = opus_stream(7, true);
    for (const std::uint64_t seq : {0, 1, 3, 4, 5, 6}) receive(packet_of(seq, stream[seq]));
    stream[2].clear();
    const auto rebuilt = decoded(stream, true);
    ASSERT_NE(rebuilt, decoded(stream, false)) << "the encoder put no redundancy in";
    EXPECT_EQ(buffer_contents(), rebuilt);
    EXPECT_EQ(mixer->total_rebuilt_frames(), 1u);
    EXPECT_EQ(mixer->total_concealed_frames(), 0u);

    // Three lost in a row: the last is rebuilt from the packet after them, the two before it
    // are guessed. Then a gap before a packet without redundancy.
    receive(packet_of(10, stream[6]));
    const auto plain = opus_stream(2, false);
    receive(packet_of(12, plain[1]));
    receive(packet(13, true));  // the end of the spurt gives up waiting for 11
    EXPECT_EQ(mixer->total_rebuilt_frames(), 2u);
    EXPECT_EQ(mixer->total_concealed_frames(), 3u);
}

TEST(Redundancy, IsFoundInPacketsOfTheSpeechLayerThatCarryIt) {
    const auto with = opus_stream(10, true);
    const auto without = opus_stream(10, false);
    EXPECT_EQ(redundant_frames(with.back()), 1u);
    EXPECT_EQ(redundant_frames(without.back()), 0u);
    EXPECT_EQ(redundant_frames({}), 0u);
    // The table of contents says the music layer alone (configuration 31): nothing to rebuild.
    const std::vector<std::uint8_t> music{31 << 3, 0xFF, 0xFF};
    EXPECT_TRUE(music_layer_only(music));
    EXPECT_EQ(redundant_frames(music), 0u);
    EXPECT_FALSE(music_layer_only(with.back()));
}

TEST_F(Receive, PacketsOfUpTo120MillisecondsAreDecoded) {
    receive(packet_of(1, opus_packet(12 * frame_samples)));
    EXPECT_EQ(buffered(), 12 * frame_samples);
}

// A terminator that carries audio: the audio plays, and the next spurt conceals nothing.
TEST_F(Receive, AudioInATerminatorPlaysAndEndsTheSpurt) {
    receive(packet_of(10, frame, true));
    receive(packet(13));
    EXPECT_EQ(buffered(), 2 * frame_samples);
}

TEST_F(Receive, AUserWhoLeavesTakesTheirStateAlong) {
    auto receiver = make_voice_receiver(tables, mixer, io.get_executor());
    receiver->receive_voice(packet(10), mumble_client::ReceivedVoice::positional);
    ASSERT_TRUE(speaker());
    receiver->forget_speaker(speaker_id);
    EXPECT_FALSE(speaker());
    // Back with the same numbers (as after a reconnect of the peer): a fresh start, no concealment.
    receiver->receive_voice(packet(13), mumble_client::ReceivedVoice::positional);
    EXPECT_EQ(buffered(), frame_samples);
}

TEST_F(Receive, ANewSpeakerStartsPriming) {
    receive(packet(1));
    ASSERT_TRUE(speaker());
    EXPECT_TRUE(speaker()->priming);
    EXPECT_EQ(speaker()->underruns, 0u);
}

TEST_F(Receive, MetadataComesFromTheRosterAndTheAnnouncements) {
    tables.roster->set({{speaker_id, "ana"}});
    tables.source_ranges->set({{"ana", 25000.0f}});
    tables.cell_table->set({{"ana", "cave"}});
    auto positioned = packet(1);
    positioned.position_info = transport::position_info_bytes({1.0f, 2.0f, 3.0f});
    receive(positioned);
    EXPECT_EQ(speaker()->range, state::max_voice_range);
    EXPECT_EQ(speaker()->cell, "cave");
    EXPECT_EQ(speaker()->position, (transport::VoicePosition{1.0f, 2.0f, 3.0f}));

    // A NaN position is no position: the earlier one stays. An unknown name brings nothing.
    tables.roster->set({});
    auto broken = packet(2);
    broken.position_info = transport::position_info_bytes({std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f});
    receive(broken);
    EXPECT_EQ(speaker()->position, (transport::VoicePosition{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(speaker()->range, state::max_voice_range);
    EXPECT_EQ(speaker()->cell, "cave");
    EXPECT_EQ(buffered(), 2 * frame_samples);
}

TEST_F(Receive, OtherCodecsAndAMissingMixerAreIgnored) {
    auto speex = packet(1);
    speex.payload = transport::FramedPayload{transport::FramedCodec::Speex, {{1, 2, 3}}};
    receive(speex);
    EXPECT_FALSE(speaker());
    ASSERT_TRUE(receive_voice(packet(2), VoiceStream::positional, state, tables, nullptr));
    EXPECT_FALSE(speaker());
}

TEST_F(Receive, AnUndecodablePacketLeavesTheBuffer) {
    receive(packet(1));
    auto garbage = packet(2);
    garbage.payload = transport::OpusPayload{{0xFF, 0xFF, 0xFF}, false};
    receive(garbage);
    EXPECT_EQ(buffered(), frame_samples);
}

TEST_F(Receive, UndecodablePacketsAreCountedForTheirSpeaker) {
    receive(packet(1));
    for (std::uint64_t seq = 2; seq < 52; ++seq) receive(packet_of(seq, {0xFF, 0xFF, 0xFF}));
    // A client that never sent one good packet has no buffer, and is counted all the same.
    auto stranger = packet_of(1, {0xFF, 0xFF, 0xFF});
    stranger.session_id = speaker_id + 1;
    receive(stranger);
    EXPECT_EQ(mixer->total_peer_faults(), 51u);
    EXPECT_EQ(mixer->peer_faults_by_session(), (std::map<std::uint32_t, std::uint64_t>{{speaker_id, 50}, {speaker_id + 1, 1}}));
    mixer->forget_speaker(speaker_id);
    EXPECT_EQ(mixer->total_peer_faults(), 51u) << "the session's total stays";
}

TEST(PushSpeakerAudio, RangesMustBeFiniteAndPositiveAndAreCapped) {
    struct Case {
        float range;
        float stored;
    };
    const Case cases[] = {{25000.0f, 10000.0f}, {0.0f, 300.0f}, {-5.0f, 300.0f},
                          {std::numeric_limits<float>::infinity(), 300.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 300.0f}, {10000.0f, 10000.0f}};
    for (const auto& c : cases) {
        Mixer mixer(std::make_shared<Guarded<state::ListenerPosition>>(), std::make_shared<Guarded<std::string>>());
        const std::vector<std::int16_t> samples(10);
        push_speaker_audio(mixer, 1, samples, {std::nullopt, 300.0f, std::nullopt});
        push_speaker_audio(mixer, 1, samples, {std::nullopt, c.range, std::nullopt});
        EXPECT_EQ(mixer.speakers().get().at(1).range, c.stored) << c.range;
    }
}

TEST(PushSpeakerAudio, KeepsTheNewestSecond) {
    Mixer mixer(std::make_shared<Guarded<state::ListenerPosition>>(), std::make_shared<Guarded<std::string>>());
    std::vector<std::int16_t> ramp(72000);  // 1.5 s
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i % 30000);
    push_speaker_audio(mixer, 1, std::span(ramp).first(36000), {});
    push_speaker_audio(mixer, 1, std::span(ramp).subspan(36000), {});
    const auto buffer = mixer.speakers().get().at(1).buffer;
    ASSERT_EQ(buffer.size(), speaker_buffer_limit);
    EXPECT_EQ(buffer[0], ramp[24000]);
    EXPECT_EQ(buffer[buffer.size() - 1], ramp.back());
}

}  // namespace
}  // namespace orvin::voice
