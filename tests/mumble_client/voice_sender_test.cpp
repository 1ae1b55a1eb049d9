// The voice sender on real channels, without a server: sequence numbers, positions, the
// end-of-spurt terminator, voice targets and the party talk key, the sleep between spurts, and what happens when the encoder goes or the
// control queue is full.
#include "mumble_client/outbound_tasks.hpp"
#include "transport/control_messages.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace orvin::mumble_client {
namespace {
using namespace std::chrono_literals;

class VoiceSender : public testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<EncodedFrameChannel> frames = std::make_shared<EncodedFrameChannel>(io, encoded_frame_capacity);
    std::shared_ptr<ControlQueue> queue = std::make_shared<ControlQueue>(io, control_queue_capacity);
    VoiceSenderCells cells{std::make_shared<Guarded<state::ListenerPosition>>(), std::make_shared<state::BridgeStats>(),
                           std::make_shared<std::atomic<std::uint64_t>>(0)};

    void start() {
        boost::asio::co_spawn(io,
                              run_voice_sender(frames, std::make_shared<VoiceSequence>(), std::make_shared<UdpHandleSlot>(),
                                               queue, cells),
                              boost::asio::detached);
    }
    void feed(std::uint64_t lost, std::vector<std::uint8_t> payload = {1, 2, 3}) {
        ASSERT_TRUE(frames->try_send(boost::system::error_code{}, EncodedFrame{lost, std::move(payload)}));
    }
    std::vector<transport::VoiceAudio> queued_voice() {
        std::vector<transport::VoiceAudio> out;
        while (queue->try_receive([&](boost::system::error_code, transport::ControlMessage message) {
            out.push_back(std::get<transport::VoiceAudio>(std::get<transport::VoicePacket>(message)));
        })) {
        }
        return out;
    }
};

TEST_F(VoiceSender, NumbersFramesAndClosesTheSpurtWithATerminator) {
    cells.listener_position->set({true, 1.5f, -2.0f, 3.0f, 0.5f});
    start();
    feed(0);
    feed(2);
    feed(0);
    io.run_for(60ms);
    cells.listener_position->set({});
    io.run_for(200ms);  // more than 120 ms of silence

    const auto sent = queued_voice();
    ASSERT_EQ(sent.size(), 4u);
    const std::uint64_t expected_seq[] = {0, 3, 4, 5};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sent[i].seq_num, expected_seq[i]) << i;
    EXPECT_EQ(transport::voice_position(sent[0]), (transport::VoicePosition{1.5f, -2.0f, 3.0f}));
    EXPECT_EQ(std::get<transport::OpusPayload>(sent[0].payload), (transport::OpusPayload{{1, 2, 3}, false}));
    EXPECT_EQ(std::get<transport::OpusPayload>(sent[3].payload), (transport::OpusPayload{{}, true}));
    EXPECT_EQ(sent[3].position_info, std::nullopt);
    EXPECT_EQ(cells.stats->voice_packets_sent.load(), 3u);  // the terminator is not counted
    EXPECT_NE(cells.stats->last_sent_ms.load(), 0u);
}

TEST_F(VoiceSender, NamesTheVoiceTargetOfTheMomentInEveryPacket) {
    const auto target = std::make_shared<OutgoingVoiceTarget>();
    cells.target = target;
    start();
    feed(0);
    io.run_for(20ms);
    target->use(positional_target);  // the squares' channels came, in the middle of the spurt
    feed(0);
    io.run_for(200ms);
    const auto sent = queued_voice();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, own_channel_target);
    EXPECT_EQ(sent[1].target, positional_target);
    EXPECT_EQ(sent[2].target, positional_target) << "the terminator goes where the spurt went";
}

TEST_F(VoiceSender, TheHeldPartyKeyTalksToThePartyInASpurtOfItsOwnUntilItsReleaseTailEnds) {
    const auto settings = std::make_shared<Guarded<state::AudioSettings>>();
    cells.settings = settings;
    const auto target = std::make_shared<OutgoingVoiceTarget>();
    target->use(positional_target);
    cells.target = target;
    start();
    feed(0);
    io.run_for(20ms);
    settings->with([](state::AudioSettings& s) { s.party_talk = true; });
    feed(0);
    io.run_for(20ms);
    settings->with([](state::AudioSettings& s) { s.party_talk = false; });
    feed(0);  // within the release tail: still the party's
    io.run_for(300ms);  // past it, with the spurt over
    feed(0);
    io.run_for(200ms);

    std::vector<std::pair<std::uint8_t, bool>> seen;  // target, terminator
    for (const auto& packet : queued_voice()) {
        seen.emplace_back(packet.target, std::get<transport::OpusPayload>(packet.payload).terminator);
    }
    const std::vector<std::pair<std::uint8_t, bool>> expected{
        {positional_target, false}, {positional_target, true},  // talk around ends where it went
        {party_target, false},      {party_target, false},     {party_target, true},
        {positional_target, false}, {positional_target, true}};
    EXPECT_EQ(seen, expected);
}

TEST_F(VoiceSender, SleepsBetweenSpurts) {
    start();
    io.poll();
    EXPECT_EQ(io.run_for(300ms), 0u);  // nothing to send and nothing that wakes it
    feed(0);
    io.run_for(200ms);  // the frame, then its terminator after 120 ms of silence
    EXPECT_EQ(queued_voice().size(), 2u);
    EXPECT_EQ(io.run_for(300ms), 0u);
}

// The parked deadline never fires; the end of the encoder still ends the sender.
TEST_F(VoiceSender, EndsWhenTheEncoderClosesItsFramesBetweenSpurts) {
    start();
    feed(0);
    io.run_for(200ms);  // a spurt and its end: the sender now waits for the next one
    frames->close();
    io.run_for(500ms);
    EXPECT_TRUE(io.stopped());
    EXPECT_EQ(running_voice_senders(), 0u);
}

TEST_F(VoiceSender, FullControlQueueDropsTheFrameAsLostSamples) {
    queue = std::make_shared<ControlQueue>(io, 1);
    ASSERT_TRUE(queue->try_send(boost::system::error_code{}, transport::make_text_message("in the way")));
    start();
    feed(0);
    feed(0);
    io.run_for(50ms);
    EXPECT_EQ(cells.stats->voice_packets_sent.load(), 0u);
    EXPECT_EQ(cells.lost_samples->load(), 960u);
}

TEST_F(VoiceSender, EndsWhenTheControlQueueIsClosed) {
    queue->close();
    start();
    feed(0);
    io.run_for(500ms);
    EXPECT_TRUE(io.stopped());  // the task ended: nothing is left to run
    EXPECT_EQ(cells.stats->voice_packets_sent.load(), 0u);
    EXPECT_EQ(cells.lost_samples->load(), 0u);
}

}  // namespace
}  // namespace orvin::mumble_client
