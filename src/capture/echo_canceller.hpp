#pragma once
// The WebRTC audio-processing module's part of the microphone chain, on 10 ms frames at 48 kHz
// mono: its high-pass filter, its echo canceller and its voice detector. The canceller takes what
// the speakers played as its far end; it runs with the extended filter and without a configured
// delay (it finds the delay between speakers and microphone itself), because that delay differs
// from machine to machine and from device to device.
#include "common/error.hpp"
#include "dsp/samples.hpp"

#include <memory>
#include <optional>

namespace orvin::voice {

class EchoCanceller {
public:
    // The delay between speakers and microphone it assumes before it has found the real one.
    static constexpr int assumed_delay_ms = 50;

    static Result<EchoCanceller> create();
    EchoCanceller(EchoCanceller&&) noexcept;
    EchoCanceller& operator=(EchoCanceller&&) noexcept;
    ~EchoCanceller();

    // What the speakers played: one frame of the far end, in order.
    void far_end(const PcmFrame& frame);
    // Filters a microphone frame in place, and cancels the far end's echo in it when `cancel`.
    // Switching the canceller on starts it afresh.
    void process(PcmFrame& frame, bool cancel);
    // Whether the voice detector heard voice in the last processed frame.
    bool voice() const;
    // Whether the last processed frame may hold echo of the far end (never while not cancelling).
    bool may_hold_echo() const;

    struct Metrics {
        std::optional<float> erl_db;   // echo return loss: how much quieter the echo is than the far end
        std::optional<float> erle_db;  // its enhancement: how much quieter the canceller made the echo
    };
    // None while the canceller is off or has not heard enough of both ends.
    Metrics metrics() const;

private:
    struct Module;
    explicit EchoCanceller(std::unique_ptr<Module> module);

    std::unique_ptr<Module> module_;
};

}  // namespace orvin::voice
