/*
 * Pauses and resumes the follower's current stream according to whether voice arrives. Two paths
 * lead to settle(): a timer that re-arms itself and notices silence, and the arrivals' wake
 * callback, which can end a rest before the next look. Both run on one strand, so resting_,
 * stopped_ and the timer need no lock.
 */
#include "devices/playback_rest.hpp"

#include "common/log.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace orvin::voice {
namespace {

log::Logger logger() { return log::get(log::Target::voice); }

}  // namespace

PlaybackRest::PlaybackRest(std::shared_ptr<DeviceFollower> follower, std::shared_ptr<VoiceArrivals> arrivals,
                           boost::asio::any_io_executor blocking, std::chrono::milliseconds rest_after)
    : follower_(std::move(follower)),
      arrivals_(std::move(arrivals)),
      strand_(boost::asio::make_strand(std::move(blocking))),
      timer_(strand_),
      rest_after_(rest_after) {}

std::shared_ptr<PlaybackRest> PlaybackRest::start(std::shared_ptr<DeviceFollower> follower,
                                                  std::shared_ptr<VoiceArrivals> arrivals,
                                                  boost::asio::any_io_executor blocking,
                                                  std::chrono::milliseconds rest_after) {
    std::shared_ptr<PlaybackRest> rest(
        new PlaybackRest(std::move(follower), std::move(arrivals), std::move(blocking), rest_after));
    // A weak pointer, since this object owns the arrivals and a shared one could close an
    // ownership cycle.
    rest->arrivals_->on_wake([weak = rest->weak_from_this(), strand = rest->strand_] {
        boost::asio::post(strand, [weak] {
            if (auto self = weak.lock()) self->settle();
        });
    });
    boost::asio::post(rest->strand_, [rest] { rest->schedule_look(); });
    return rest;
}

void PlaybackRest::stop() {
    arrivals_->on_wake({});
    // Holding self keeps the object alive until the flag is set on the strand.
    boost::asio::post(strand_, [self = shared_from_this()] {
        self->stopped_ = true;
        self->timer_.cancel();
    });
}

// Twice per rest span, so a stream rests at most half a span late.
void PlaybackRest::schedule_look() {
    if (stopped_) return;
    // With 3000 ms this looks every 1500 ms; the floor of 10 ms keeps a tiny or zero span from
    // spinning.
    timer_.expires_after(std::max(rest_after_ / 2, std::chrono::milliseconds{10}));
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        auto self = weak.lock();
        // A cancel can miss a handler that is already queued with no error; the stopped_ checks in
        // the two calls below then end the chain.
        if (error || !self) return;
        self->settle();
        self->schedule_look();
    });
}

void PlaybackRest::settle() {
    if (stopped_) return;
    const auto stream = follower_->current_stream();
    if (!stream) return;
    // Compared by identity, so a stream that replaced the paused one counts as running.
    const bool paused = resting_.lock() == stream;
    if (!paused && arrivals_->try_rest(rest_after_)) {
        if (auto done = stream->stream->pause(); !done) {
            logger().warn("{}", done.error().message());
            return;
        }
        resting_ = stream;
        logger().debug("playback resting: nobody talks");
    } else if (paused && !arrivals_->resting()) {
        arrivals_->mark_resumed();  // before the resume: the stream's first callback takes it
        if (auto done = stream->stream->resume(); !done) logger().warn("{}", done.error().message());
        resting_.reset();
        logger().debug("playback resumed");
    }
}

}  // namespace orvin::voice
