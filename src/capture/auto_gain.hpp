#pragma once
// Brings the player's voice to a steady level: active speech to about -20 dBFS RMS, whatever the
// microphone gives. The level of speech is the RMS of the last 0.6 s of voiced frames, and the
// gain follows it slowly (up by at most 10 dB a second, down by 30) and holds through pauses, so
// the noise between words is not pumped up. A peak limiter after the gain keeps every sample
// below -4 dBFS: a loud word before the gain has come down is limited, never clipped, and the
// codec, whose decoded peaks may stand a little higher than those it was given, still has room.
// Samples are on the 16-bit scale.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace orvin::voice {

class AutoGain {
public:
    static constexpr double target_db = -20.0;
    static constexpr double lowest_gain_db = -12.0;
    static constexpr double highest_gain_db = 30.0;
    static constexpr double rise_db_per_frame = 0.1;
    static constexpr double fall_db_per_frame = 0.3;
    static constexpr float ceiling = 20675.0f;  // -4 dBFS
    // Voiced frames quieter than this carry no level worth following.
    static constexpr double quietest_speech_db = -65.0;
    static constexpr std::size_t followed_frames = 60;

    AutoGain();

    // `voiced` from the voice detector; `power` is the frame's mean square over full scale.
    void process(std::span<float> frame, bool voiced, double power);
    double gain_db() const { return gain_db_; }
    // The level of speech it follows, in dBFS; none before the first voiced frame.
    std::optional<double> speech_db() const;

private:
    void follow(double power);
    void apply(std::span<float> frame, double from_db, double to_db);

    std::array<double, followed_frames> powers_{};  // of the latest voiced frames, round
    double power_sum_ = 0.0;
    std::size_t voiced_frames_ = 0;
    double gain_db_ = 0.0;
    float limiter_ = 1.0f;
    float limiter_recovery_;
};

}  // namespace orvin::voice
