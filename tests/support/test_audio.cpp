/*
 * Stands at both ends of a session's audio without a device. start_capture() makes the channel
 * that feed() puts frames into, and the receivers from new_voice_receiver() note each voice packet
 * that arrives. All receivers share one counter and one sequence list, so the totals run on when a
 * later connection gets a new receiver.
 */
#include "support/test_audio.hpp"

namespace orvin::test {
namespace {

class CountingReceiver final : public mumble_client::VoiceReceiver {
public:
    CountingReceiver(std::shared_ptr<std::atomic<std::uint64_t>> count,
                     std::shared_ptr<Guarded<std::vector<std::uint64_t>>> sequence)
        : count_(std::move(count)), sequence_(std::move(sequence)) {}
    void receive_voice(const transport::VoiceAudio& packet, mumble_client::ReceivedVoice) override {
        // The count rises before the number is stored, so a test that has just seen the count grow
        // may briefly find the list one entry short.
        count_->fetch_add(1);
        sequence_->with([&](auto& numbers) { numbers.push_back(packet.seq_num); });
    }
    void note_unreadable_voice(std::uint32_t) override {}
    void forget_speaker(std::uint32_t) override {}

private:
    std::shared_ptr<std::atomic<std::uint64_t>> count_;
    std::shared_ptr<Guarded<std::vector<std::uint64_t>>> sequence_;
};

}  // namespace

Result<mumble_client::CaptureStart> TestAudio::start_capture() {
    const std::lock_guard lock(mutex_);
    // Each start replaces the channel, so later frames go to the newest capture. The lock keeps
    // feed(), called from the test's thread, from reading the pointer during the swap.
    frames_ = std::make_shared<mumble_client::EncodedFrameChannel>(executor_, mumble_client::encoded_frame_capacity);
    return mumble_client::CaptureStart{frames_, lost_samples_, std::nullopt};
}

Result<std::shared_ptr<state::MixerStatus>> TestAudio::start_playback() { return Error("no test playback device"); }

std::unique_ptr<mumble_client::VoiceReceiver> TestAudio::new_voice_receiver(std::shared_ptr<state::MixerStatus>,
                                                                            boost::asio::any_io_executor) {
    return std::make_unique<CountingReceiver>(received_, sequence_);
}

std::vector<std::uint64_t> TestAudio::received_sequence() const { return sequence_->get(); }

bool TestAudio::feed(std::uint64_t lost_frames, std::size_t payload_bytes) {
    const std::lock_guard lock(mutex_);
    // Before the first capture there is no channel, and the frame is dropped. Otherwise the result
    // is that of try_send, which does not wait for room.
    if (!frames_) return false;
    // Arbitrary bytes stand for one Opus packet; the server relays them untouched.
    return frames_->try_send(boost::system::error_code{},
                             mumble_client::EncodedFrame{lost_frames, std::vector<std::uint8_t>(payload_bytes, 0x08)});
}

}  // namespace orvin::test
