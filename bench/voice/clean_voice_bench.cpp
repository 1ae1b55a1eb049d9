// The microphone chain's proofs as figures, between two bridges on murmurd and an isolated
// PulseAudio daemon (tests/capture/clean_voice_test.cpp checks the same against their goals): the
// noise floor in speech pauses and the speech level with noise suppression off and on, the
// talker's own voice coming back through the listener's echo path with echo cancellation off and
// on and the listener's voice in double talk, and the heard level of quiet and loud microphones
// with automatic gain on.
#include "support/clean_voice_rig.hpp"

#include <cmath>
#include <cstdio>

namespace {
using namespace orvin::test;

void noise_row(CleanVoiceRig& rig, bool clicks) {
    const NoiseFigures f = measure_noise(rig, clicks);
    std::printf("%-34s pause %6.1f -> %6.1f dBFS (%5.1f dB lower)   speech %6.1f -> %6.1f dBFS (%+4.1f dB)\n",
                clicks ? "noise, pink 5 dB SNR + key clicks" : "noise, pink 5 dB SNR", f.floor_off_db, f.floor_on_db,
                f.floor_off_db - f.floor_on_db, f.speech_off_db, f.speech_on_db, f.speech_on_db - f.speech_off_db);
}

}  // namespace

int main() {
    std::printf("suppression off -> on, automatic gain off, at the listener's speakers\n");
    {
        CleanVoiceRig rig;
        noise_row(rig, false);
        noise_row(rig, true);
    }
    {
        CleanVoiceRig rig;
        const EchoFigures f = measure_echo(rig);
        std::printf("%-34s %6.1f -> %6.1f dBFS (%5.1f dB quieter), from 2 s after the first word\n",
                    "echo of the talker, cancel off->on", f.echo_off_db, f.echo_on_db, f.echo_off_db - f.echo_on_db);
        std::printf("%-34s %6.1f dBFS with the echo path, %6.1f without (%+4.1f dB)\n", "double talk, listener's voice",
                    f.double_talk_db, f.without_path_db, f.double_talk_db - f.without_path_db);
    }
    {
        CleanVoiceRig rig;
        const LevelFigures f = measure_levels(rig);
        std::printf("%-34s", "level, automatic gain on");
        for (std::size_t i = 0; i < f.heard_db.size(); ++i) {
            std::printf(" %+5.0f -> %6.1f dBFS", level_row_inputs[i], f.heard_db[i]);
        }
        std::printf("   peak %.3f (%.1f dBFS)\n", f.peak, 20.0 * std::log10(std::max(f.peak, 1e-6f)));
    }
    return 0;
}
