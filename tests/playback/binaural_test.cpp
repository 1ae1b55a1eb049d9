// Binaural rendering on the measured MIT KEMAR set: exactly the set's own responses, with no
// added delay however the blocks fall; the directions as the ears tell them (the delay between
// them, their levels, the spectral shape of ahead, behind and above); a turning listener with
// no clicks; a missing set as a clear error; and in the mix, party voice and speakers without a
// position centred while the positioned are rendered, the stereo pan unchanged.
#include "support/binaural_measure.hpp"
#include "playback/binaural.hpp"
#include "playback/mix_pass.hpp"
#include "playback/spatial_renderer.hpp"
#include "playback/spatial_set.hpp"
#include "playback/voice_receive.hpp"

#include <mysofa.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <numbers>

namespace orvin::voice {
namespace {

using test::ear_figures;
using test::largest_step;

constexpr float degree = std::numbers::pi_v<float> / 180.0f;

const HrirSet& kemar() {
    static const std::shared_ptr<const HrirSet> set = *load_hrir_set(default_hrtf_set_path());
    return *set;
}

struct Ears {
    std::vector<float> left, right;
};

// A speaker of a pass: its voice, from which sample of the passes it talks, and from where.
struct Talker {
    std::span<const float> voice;
    std::size_t from = 0;
    std::function<VoiceDirection(std::size_t)> direction_at = [](std::size_t) { return VoiceDirection{}; };
};

// `talkers` on one bus in passes of the sizes given in turn, the direction of each pass from
// `direction_at(its first sample)`; `length` samples of the sum.
Ears render_all(const std::vector<Talker>& talkers, std::size_t length, const std::vector<std::size_t>& blocks) {
    Ears ears{std::vector<float>(length), std::vector<float>(length)};
    std::vector<BinauralVoicePtr> states;
    for (std::size_t t = 0; t < talkers.size(); ++t) states.push_back(make_binaural_voice(kemar()));
    BinauralBus bus;
    for (std::size_t done = 0, b = 0; done < length; ++b) {
        const std::size_t take = std::min(blocks[b % blocks.size()], length - done);
        bus.reserve(take);
        bus.begin(take);
        for (std::size_t t = 0; t < talkers.size(); ++t) {
            const Talker& talker = talkers[t];
            if (done < talker.from || done + take > talker.from + talker.voice.size()) continue;
            bus.add(kemar(), *states[t], talker.voice.subspan(done - talker.from, take), 1.0f,
                    talker.direction_at(done - talker.from), done == talker.from);
        }
        bus.finish({std::span(ears.left).subspan(done, take), std::span(ears.right).subspan(done, take)});
        done += take;
    }
    return ears;
}

// `voice` through the renderer in passes of the sizes given in turn, the direction of each from
// `direction_at(its first sample)`.
template <class DirectionAt>
Ears render(std::span<const float> voice, const std::vector<std::size_t>& blocks, DirectionAt direction_at) {
    return render_all({{voice, 0, direction_at}}, voice.size(), blocks);
}

Ears render_from(std::span<const float> voice, const VoiceDirection& d, const std::vector<std::size_t>& blocks = {480}) {
    return render(voice, blocks, [&](std::size_t) { return d; });
}

// Where a speaker at (x, y, z) is for a listener at the origin facing `yaw_degrees`.
VoiceDirection seen(float x, float y, float z, float yaw_degrees = 0) {
    return *voice_direction(VoiceStream::positional, transport::VoicePosition{x, y, z},
                            state::ListenerPosition{true, 0, 0, 0, yaw_degrees * degree});
}

TEST(BinauralSet, AMissingOrForeignFileIsAClearError) {
    const auto foreign = std::filesystem::temp_directory_path() / "orvin-not-a-set.sofa";
    std::ofstream(foreign) << "not a SOFA file\n";
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/kemar.sofa", "No such file or directory"},
        {foreign.string(), "not a SOFA set it reads (libmysofa error 10000)"},
    };
    for (const auto& [path, why] : cases) {
        const auto loaded = load_hrir_set(path);
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error().message(), "HRTF set missing or unreadable: " + path + ": " + why);
    }
    std::filesystem::remove(foreign);
}

// Against a plain convolution with the pair libmysofa gives for the measured direction nearest:
// the output is the set's response sample for sample, so nothing waits for later input.
TEST(BinauralRendering, IsTheSetsOwnResponseWithNoAddedDelayWhateverTheBlocks) {
    int length = 0, error = 0;
    const std::unique_ptr<MYSOFA_EASY, decltype(&mysofa_close)> easy(
        mysofa_open(default_hrtf_set_path().c_str(), 48000.0f, &length, &error), &mysofa_close);
    ASSERT_TRUE(easy) << error;
    const VoiceDirection d = seen(7, 4, 2);
    std::vector<float> left_ir(static_cast<std::size_t>(length)), right_ir(left_ir.size());
    float left_delay = 0, right_delay = 0;
    mysofa_getfilter_float_nointerp(easy.get(), d.ahead, d.left, d.up, left_ir.data(), right_ir.data(), &left_delay,
                                    &right_delay);
    ASSERT_EQ(left_delay, 0.0f);
    ASSERT_EQ(right_delay, 0.0f);
    const auto noise = test::white_noise(4800, 0.2f);
    const auto direct = [&](const std::vector<float>& ir, std::size_t n) {
        double sum = 0;
        for (std::size_t k = 0; k < ir.size() && k <= n; ++k) sum += double{ir[k]} * noise[n - k];
        return 0.5 * sum;
    };
    for (const std::vector<std::size_t>& blocks :
         {std::vector<std::size_t>{480}, {240}, {37, 443, 1, 239, 500, 960}, {441}}) {
        const Ears ears = render_from(noise, d, blocks);
        double worst = 0;
        for (std::size_t n = 0; n < noise.size(); ++n) {
            worst = std::max({worst, std::abs(ears.left[n] * 0.5 - direct(left_ir, n)),
                              std::abs(ears.right[n] * 0.5 - direct(right_ir, n))});
        }
        EXPECT_LT(worst, 1e-5) << "blocks of " << blocks[0] << " first";
    }
}

// The bus transforms back the sum of its speakers' products: each speaker is heard as alone,
// also one that starts inside a partition other speakers are halfway through.
TEST(BinauralRendering, SpeakersSharingABusAreHeardAsEachAlone) {
    const auto ana = test::white_noise(4800, 0.2f, 1);
    const auto bo = test::white_noise(4800 - 517, 0.2f, 2);
    const VoiceDirection right = seen(10, 0, 0), behind_above = seen(0, -5, 5);
    const std::vector<std::size_t> blocks = {37, 443, 37, 240, 500};
    const Ears both = render_all({{ana, 0, [&](std::size_t) { return right; }},
                                  {bo, 517, [&](std::size_t) { return behind_above; }}},
                                 ana.size(), blocks);
    const Ears ana_alone = render_from(ana, right, blocks);
    const Ears bo_alone = render_from(bo, behind_above, {240, 500, 37, 443, 37});
    double worst = 0;
    for (std::size_t n = 0; n < ana.size(); ++n) {
        const float bo_left = n < 517 ? 0.0f : bo_alone.left[n - 517];
        const float bo_right = n < 517 ? 0.0f : bo_alone.right[n - 517];
        worst = std::max({worst, double{std::abs(both.left[n] - ana_alone.left[n] - bo_left)},
                          double{std::abs(both.right[n] - ana_alone.right[n] - bo_right)}});
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(BinauralRendering, DirectionsAsTheEarsTellThem) {
    const auto noise = test::white_noise(48000, 0.1f);
    const auto figures = [&](const VoiceDirection& d) {
        const Ears ears = render_from(noise, d);
        return ear_figures(ears.left, ears.right);
    };
    const auto tilt = [](const test::EarFigures& f) { return 0.5 * (f.left_tilt_db + f.right_tilt_db); };
    // To the right: the right ear first by the head's width and louder; the same when the
    // listener has turned so that what lies on their right is at -y.
    for (const auto& [name, d] : {std::pair{"90 degrees right", seen(10, 0, 0)}, std::pair{"turned", seen(0, -10, 0, 90)}}) {
        const auto right = figures(d);
        EXPECT_GE(right.right_lead_ms, 0.5) << name;
        EXPECT_LE(right.right_lead_ms, 0.8) << name;
        EXPECT_GT(right.right_over_left_db, 6.0) << name;
    }
    const auto left = figures(seen(-10, 0, 0));
    EXPECT_LE(left.right_lead_ms, -0.5);
    EXPECT_LT(left.right_over_left_db, -6.0);
    // Ahead and behind reach both ears at once, as the pan has them; their spectra differ.
    const auto ahead = figures(seen(0, 10, 0));
    const auto behind = figures(seen(0, -10, 0));
    EXPECT_LT(std::abs(ahead.right_lead_ms), 0.1);
    EXPECT_LT(std::abs(behind.right_lead_ms), 0.1);
    EXPECT_GE(std::abs(tilt(ahead) - tilt(behind)), 3.0) << tilt(ahead) << " ahead, " << tilt(behind) << " behind";
    // 30 degrees up (the height difference against the ground distance) against level.
    const auto above = figures(seen(0, 10 * std::cos(30 * degree), 10 * std::sin(30 * degree)));
    EXPECT_LT(std::abs(above.right_lead_ms), 0.1);
    EXPECT_GE(std::abs(tilt(above) - tilt(ahead)), 3.0) << tilt(above) << " above, " << tilt(ahead) << " level";
}

// A listener turning on the spot by 5 degrees every 20 ms while a speaker ahead holds a tone.
TEST(BinauralRendering, ATurningListenerNeverClicks) {
    constexpr std::size_t step = 960, steps = 72;  // 20 ms at 48 kHz, a whole turn
    std::vector<float> tone(step * steps);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1500.0 * static_cast<double>(i) / 48000.0));
    }
    const auto yaw_at = [](std::size_t sample) { return 5.0f * static_cast<float>(sample / step); };
    const Ears turning = render(tone, {480}, [&](std::size_t at) { return seen(0, 10, 0, yaw_at(at)); });
    // What the tone itself has: its steepest step heard steadily from each of those directions;
    // and what switching filters outright would give: those renderings spliced at each step.
    double own = 0;
    Ears spliced{std::vector<float>(tone.size()), std::vector<float>(tone.size())};
    for (std::size_t s = 0; s < steps; ++s) {
        const Ears steady = render_from(tone, seen(0, 10, 0, yaw_at(s * step)));
        const auto offset = static_cast<std::ptrdiff_t>(s * step);
        std::copy_n(steady.left.begin() + offset, step, spliced.left.begin() + offset);
        std::copy_n(steady.right.begin() + offset, step, spliced.right.begin() + offset);
        const std::size_t settled = 2 * step;  // after the filter's length
        own = std::max({own, largest_step(std::span(steady.left).subspan(settled)),
                        largest_step(std::span(steady.right).subspan(settled))});
    }
    const auto skip_start = [](const std::vector<float>& side) { return std::span(side).subspan(2 * step); };
    // 2 % for the crossfade's own slope; an outright switch jumps by half as much again.
    EXPECT_LE(largest_step(skip_start(turning.left)), 1.02 * own);
    EXPECT_LE(largest_step(skip_start(turning.right)), 1.02 * own);
    EXPECT_GT(std::max(largest_step(skip_start(spliced.left)), largest_step(skip_start(spliced.right))), 1.3 * own)
        << "the measure does see the clicks of an outright switch";
}

class BinauralMix : public ::testing::Test {
protected:
    std::shared_ptr<Guarded<state::ListenerPosition>> listener =
        std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0});
    std::shared_ptr<Guarded<state::ListenerChoices>> choices = std::make_shared<Guarded<state::ListenerChoices>>();
    std::shared_ptr<state::SpatialChoice> choice = std::make_shared<state::SpatialChoice>();
    std::shared_ptr<SpatialSet> set = std::make_shared<SpatialSet>(default_hrtf_set_path());
    std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(
        listener, std::make_shared<Guarded<std::string>>("Inn"), nullptr, choices, MixerSpatial{choice, set});
    MixBuffers buffers;

    // Each speaker talks 200 ms of noise; what the listener hears of the last 100 ms.
    Ears hear(const std::vector<std::pair<SpeakerKey, SpeakerMeta>>& speakers) {
        const auto noise = test::white_noise(9600, 0.1f);
        std::vector<std::int16_t> samples(noise.size());
        for (std::size_t i = 0; i < noise.size(); ++i) samples[i] = static_cast<std::int16_t>(32767 * noise[i]);
        for (const auto& [key, meta] : speakers) {
            for (std::size_t at = 0; at < samples.size(); at += 480) {
                push_speaker_audio(*mixer, key, std::span(samples).subspan(at, 480), meta);
            }
        }
        Ears ears;
        for (int block = 0; block < 20; ++block) {
            mix_block(*mixer, 480, buffers);
            if (block < 10) continue;
            ears.left.insert(ears.left.end(), buffers.block.left.begin(), buffers.block.left.end());
            ears.right.insert(ears.right.end(), buffers.block.right.begin(), buffers.block.right.end());
        }
        return ears;
    }
};

TEST_F(BinauralMix, PartyVoiceAndSpeakersWithoutAPositionStayCentredTheRestIsRendered) {
    choices->with([](state::ListenerChoices& c) { state::set_party(c, {"ana"}); });
    choose_spatial(*choice, set.get(), state::SpatialMode::binaural);
    ASSERT_FALSE(choice->error.get());
    const SpeakerMeta ana{transport::VoicePosition{10, 0, 0}, std::nullopt, "Inn", "ana"};
    const SpeakerMeta bo{std::nullopt, std::nullopt, "Inn", "bo"};
    for (const auto& centred : {hear({{{1, VoiceStream::party}, ana}}), hear({{2, bo}})}) {
        EXPECT_EQ(centred.left, centred.right);
        EXPECT_GT(largest_step(centred.left), 0.0);
    }
    const Ears placed = hear({{1, ana}});
    const auto figures = ear_figures(placed.left, placed.right);
    EXPECT_GE(figures.right_lead_ms, 0.5) << "on the right, through the set";
    EXPECT_GT(largest_step(placed.left), 0.0) << "the far ear hears her too, unlike the pan";
}

// With the game's positions chosen, the direction is the game's place, not the packets' claim.
TEST_F(BinauralMix, TheGamesPlaceGivesTheDirection) {
    auto report = std::make_shared<state::GameReport>();
    report->players.emplace("ana", state::GamePlace{-10, 0, 0, "Inn"});
    report->received = clock::Monotonic::now();
    auto positions = std::make_shared<Guarded<state::GamePositions>>(state::GamePositions{state::PositionSource::game, report});
    mixer = std::make_shared<Mixer>(listener, std::make_shared<Guarded<std::string>>("Inn"), nullptr, choices,
                                    MixerSpatial{choice, set}, positions);
    choose_spatial(*choice, set.get(), state::SpatialMode::binaural);
    ASSERT_FALSE(choice->error.get());
    const SpeakerMeta claims_right{transport::VoicePosition{10, 0, 0}, std::nullopt, "Inn", "ana"};
    const Ears heard = hear({{1, claims_right}});
    const auto ears = ear_figures(heard.left, heard.right);
    EXPECT_LE(ears.right_lead_ms, -0.5) << "on the left, where the game has her";
    EXPECT_LT(ears.right_over_left_db, -6.0);
}

TEST_F(BinauralMix, TheStereoPanIsTheDefaultAndAMissingSetFallsBackToIt) {
    const SpeakerMeta ana{transport::VoicePosition{10, 0, 0}, std::nullopt, "Inn", "ana"};
    const auto pan_only = [&] {
        const Ears ears = hear({{1, ana}});
        EXPECT_LT(largest_step(ears.left), 1e-6) << "the pan puts her on the right only";
        EXPECT_GT(largest_step(ears.right), 0.0);
    };
    pan_only();
    SpatialSet missing("/nonexistent/kemar.sofa");
    choose_spatial(*choice, &missing, state::SpatialMode::binaural);
    EXPECT_EQ(choice->mode.load(), state::SpatialMode::binaural);
    EXPECT_EQ(choice->error.get(),
              "HRTF set missing or unreadable: /nonexistent/kemar.sofa: No such file or directory") << "as /audio/diag says";
    pan_only();
}

}  // namespace
}  // namespace orvin::voice
