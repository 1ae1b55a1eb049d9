#pragma once
// Stands in for the audio engine, which the bridge does not have yet: the test feeds encoded
// frames into the real encoded-frame channel and counts the voice a connection receives.
#include "common/guarded.hpp"
#include "mumble_client/session_audio.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace orvin::test {

class TestAudio final : public mumble_client::SessionAudio {
public:
    explicit TestAudio(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    Result<mumble_client::CaptureStart> start_capture() override;
    Result<std::shared_ptr<state::MixerStatus>> start_playback() override;
    std::unique_ptr<mumble_client::VoiceReceiver> new_voice_receiver(std::shared_ptr<state::MixerStatus> mixer,
                                                                      boost::asio::any_io_executor executor) override;

    // Offers one frame to the current connection's voice sender; false when there is none.
    bool feed(std::uint64_t lost_frames = 0, std::size_t payload_bytes = 4);
    std::uint64_t received() const { return received_->load(); }
    // The sequence numbers of the audio packets received so far, in arrival order.
    std::vector<std::uint64_t> received_sequence() const;
    std::uint64_t lost_samples() const { return lost_samples_->load(); }

private:
    boost::asio::any_io_executor executor_;
    std::mutex mutex_;
    std::shared_ptr<mumble_client::EncodedFrameChannel> frames_;
    std::shared_ptr<std::atomic<std::uint64_t>> received_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Guarded<std::vector<std::uint64_t>>> sequence_ = std::make_shared<Guarded<std::vector<std::uint64_t>>>();
    std::shared_ptr<std::atomic<std::uint64_t>> lost_samples_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace orvin::test
