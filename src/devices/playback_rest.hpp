#pragma once
// Rests the speakers' stream while nobody talks: after `rest_after` without received voice the
// running stream is paused, so an idle bridge wakes neither the sound server nor its own mixing
// every few milliseconds; the first voice to arrive resumes it. Speaker buffers start empty and
// prime as usual, so a resumed stream starts no later than a running one would.
#include "devices/device_follower.hpp"
#include "playback/voice_arrivals.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <memory>

namespace orvin::voice {

// Longer than a speaker's buffer holds, so no buffered voice is left unplayed at rest.
inline constexpr std::chrono::milliseconds playback_rest_after{3000};

class PlaybackRest : public std::enable_shared_from_this<PlaybackRest> {
public:
    // Starts watching the voice arrivals; pausing and resuming run on a strand of `blocking`.
    static std::shared_ptr<PlaybackRest> start(std::shared_ptr<DeviceFollower> follower,
                                               std::shared_ptr<VoiceArrivals> arrivals,
                                               boost::asio::any_io_executor blocking,
                                               std::chrono::milliseconds rest_after = playback_rest_after);
    // Ends the look; a resting stream stays paused until it is released.
    void stop();

private:
    PlaybackRest(std::shared_ptr<DeviceFollower> follower, std::shared_ptr<VoiceArrivals> arrivals,
                 boost::asio::any_io_executor blocking, std::chrono::milliseconds rest_after);
    void schedule_look();
    void settle();

    std::shared_ptr<DeviceFollower> follower_;
    std::shared_ptr<VoiceArrivals> arrivals_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::steady_timer timer_;
    std::chrono::milliseconds rest_after_;
    std::weak_ptr<DeviceStream> resting_;  // the stream this paused; a replaced stream runs
    bool stopped_ = false;                 // on the strand
};

}  // namespace orvin::voice
