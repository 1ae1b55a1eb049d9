// The sound callbacks allocate nothing once warm: real PulseAudio streams play a speaker who
// keeps talking from another thread and capture what plays, and every C++ allocation made on
// the sound system's callback thread is counted. This binary replaces the global allocation functions to count.
// The capture channel's own queue is checked apart, with blocks that wait in it.
#include "support/pulse_server.hpp"
#include "devices/device_streams.hpp"
#include "capture/encoder.hpp"
#include "playback/voice_receive.hpp"
#include "playback/device_render.hpp"
#include "playback/spatial_set.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <thread>
#include <utility>

namespace {

std::atomic<std::uint64_t> sound_thread_allocations{0};

// libpulse names its callback thread so; cubeb calls the stream callbacks there.
constexpr const char* sound_thread_name = "threaded-ml";

bool on_sound_thread() {
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, sound_thread_name) == 0;
}

// Runs `steps` on a thread of their own that the count takes for the sound thread.
template <class Steps>
void as_sound_thread(Steps steps) {
    std::jthread([&steps] {
        pthread_setname_np(pthread_self(), sound_thread_name);
        steps();
    }).join();
}

void* counted_allocation(std::size_t size) {
    if (on_sound_thread()) sound_thread_allocations.fetch_add(1);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_allocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// A cell name longer than the room a stream keeps for one: its first copy, made on the sound
// thread, shows that the count watches the thread the streams call back on.
const std::string long_cell_name = "Riverwood Outskirts Tavern" + std::string(voice::cell_name_room, '.');

// 10 ms of a 440 Hz tone every 10 ms from its own thread, as the receive path delivers voice.
// With the listener's choices, the speaker also talks on the party's radio, and the game keeps
// repeating what stands between the two.
class TalkingSpeaker {
public:
    explicit TalkingSpeaker(voice::Mixer& mixer, std::shared_ptr<Guarded<state::ListenerChoices>> choices = nullptr)
        : thread_([&mixer, choices](std::stop_token stop) {
              std::vector<std::int16_t> block(480);
              std::size_t sent = 0;
              const voice::SpeakerMeta meta{transport::VoicePosition{3, 4, 0}, 900.0f, long_cell_name, "ana"};
              auto next = std::chrono::steady_clock::now();
              while (!stop.stop_requested()) {
                  for (auto& sample : block) {
                      sample = static_cast<std::int16_t>(
                          9000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(sent++) / 48000));
                  }
                  voice::push_speaker_audio(mixer, 7, block, meta);
                  if (choices) {
                      voice::push_speaker_audio(mixer, {7, voice::VoiceStream::party}, block, meta);
                      choices->with([](state::ListenerChoices& c) {
                          state::set_occlusion(c, "ana", 0.7f, clock::Monotonic::now());
                      });
                  }
                  next += 10ms;
                  std::this_thread::sleep_until(next);
              }
          }) {}

private:
    std::jthread thread_;
};

TEST(PlaybackCallback, AllocatesNothingWhileASpeakerTalks) {
    PulseServer pulse{{"Orvin Test Speakers"}};
    auto context = *voice::AudioContext::create("orvin-test");
    auto settings = std::make_shared<Guarded<state::AudioSettings>>(
        state::AudioSettings{.mute_input = true, .output_gate_open = true, .gain_output = 0.8f});
    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0});
    // What it plays goes to the playback reference too, as the engine's streams do.
    auto mixer = std::make_shared<voice::Mixer>(listener, std::make_shared<Guarded<std::string>>(long_cell_name),
                                                std::make_shared<voice::PlaybackReference>());
    auto playback = voice::open_playback(*context, std::nullopt, settings, mixer);
    ASSERT_TRUE(playback) << playback.error().message();
    const TalkingSpeaker speaker(*mixer);

    std::this_thread::sleep_for(1500ms);
    const std::uint64_t warm_up = sound_thread_allocations.exchange(0);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(sound_thread_allocations.load(), 0u);
    // The count does see the callback thread: the long cell name was copied there in the first blocks.
    EXPECT_GT(warm_up, 0u);
}

TEST(PlaybackCallback, AllocatesNothingWhilePlayersSoundAsTheListenerChose) {
    PulseServer pulse{{"Orvin Test Speakers"}};
    auto context = *voice::AudioContext::create("orvin-test");
    auto settings = std::make_shared<Guarded<state::AudioSettings>>(
        state::AudioSettings{.mute_input = true, .output_gate_open = true});
    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0});
    auto choices = std::make_shared<Guarded<state::ListenerChoices>>();
    choices->with([](state::ListenerChoices& c) {
        state::set_player(c, "ana", {.volume = 1.5f});
        state::set_party(c, {"bo", "ana"});
    });
    auto mixer = std::make_shared<voice::Mixer>(listener, std::make_shared<Guarded<std::string>>(long_cell_name),
                                                std::make_shared<voice::PlaybackReference>(), choices);
    auto playback = voice::open_playback(*context, std::nullopt, settings, mixer);
    ASSERT_TRUE(playback) << playback.error().message();
    const TalkingSpeaker speaker(*mixer, choices);

    std::this_thread::sleep_for(1500ms);
    sound_thread_allocations.exchange(0);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(sound_thread_allocations.load(), 0u) << "volume, occlusion and the party's radio in use";
    EXPECT_EQ(mixer->speakers().get().size(), 2u);
}

// Binaural rendering of a speaker while the listener turns 5 degrees every 20 ms, so that the
// filters keep crossfading, and the listener switching to the stereo pan and back meanwhile: the
// speaker's convolution state is made on the receive path and the set read on the test thread.
TEST(PlaybackCallback, AllocatesNothingWhileASpeakerIsRenderedBinaurallyAndTheListenerTurns) {
    PulseServer pulse{{"Orvin Test Speakers"}};
    auto context = *voice::AudioContext::create("orvin-test");
    auto settings = std::make_shared<Guarded<state::AudioSettings>>(
        state::AudioSettings{.mute_input = true, .output_gate_open = true});
    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0});
    auto choice = std::make_shared<state::SpatialChoice>();
    auto set = std::make_shared<voice::SpatialSet>(voice::default_hrtf_set_path());
    state::choose_spatial(*choice, set.get(), state::SpatialMode::binaural);
    ASSERT_EQ(choice->error.get(), std::nullopt);
    auto mixer = std::make_shared<voice::Mixer>(listener, std::make_shared<Guarded<std::string>>(long_cell_name),
                                                std::make_shared<voice::PlaybackReference>(), nullptr,
                                                voice::MixerSpatial{choice, set});
    auto playback = voice::open_playback(*context, std::nullopt, settings, mixer);
    ASSERT_TRUE(playback) << playback.error().message();
    const TalkingSpeaker speaker(*mixer);
    const std::jthread turning([&listener](std::stop_token stop) {
        for (float yaw = 0; !stop.stop_requested(); yaw += 5.0f * std::numbers::pi_v<float> / 180.0f) {
            listener->set({true, 0, 0, 0, yaw});
            std::this_thread::sleep_for(20ms);
        }
    });

    std::this_thread::sleep_for(1500ms);
    const std::uint64_t warm_up = sound_thread_allocations.exchange(0);
    std::this_thread::sleep_for(1500ms);
    state::choose_spatial(*choice, set.get(), state::SpatialMode::stereo);
    std::this_thread::sleep_for(500ms);
    state::choose_spatial(*choice, set.get(), state::SpatialMode::binaural);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sound_thread_allocations.load(), 0u);
    EXPECT_GT(warm_up, 0u);
    const bool rendered = mixer->speakers().with([](voice::SpeakerTable& speakers) {
        return speakers.at(7).spatial.binaural && speakers.at(7).spatial.binaural_pass > 0;
    });
    EXPECT_TRUE(rendered) << "the speaker was rendered binaurally in the last passes";
}

// The game's report places the speaker, a new report every 50 ms with the speaker moving on, as
// POST /players swaps them in: the sound thread reads each in place and follows it.
TEST(PlaybackCallback, AllocatesNothingWhileTheGamesReportPlacesTheSpeaker) {
    PulseServer pulse{{"Orvin Test Speakers"}};
    auto context = *voice::AudioContext::create("orvin-test");
    auto settings = std::make_shared<Guarded<state::AudioSettings>>(
        state::AudioSettings{.mute_input = true, .output_gate_open = true});
    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0});
    auto positions = std::make_shared<Guarded<state::GamePositions>>(state::GamePositions{state::PositionSource::game, nullptr});
    const std::string game_cell = "Riverwood Outskirts Tavern";
    std::jthread game([&](std::stop_token stop) {
        for (int report = 0; !stop.stop_requested(); ++report) {
            auto next = std::make_shared<state::GameReport>();
            next->players.emplace("ana", state::GamePlace{static_cast<float>(report % 40) * 5, 200, 0, game_cell});
            next->received = clock::Monotonic::now();
            const auto previous = positions->with([&](state::GamePositions& p) { return std::exchange(p.report, next); });
            std::this_thread::sleep_for(50ms);
        }
    });
    auto mixer = std::make_shared<voice::Mixer>(listener, std::make_shared<Guarded<std::string>>(game_cell),
                                                std::make_shared<voice::PlaybackReference>(), nullptr,
                                                voice::MixerSpatial{}, positions);
    auto playback = voice::open_playback(*context, std::nullopt, settings, mixer);
    ASSERT_TRUE(playback) << playback.error().message();
    const TalkingSpeaker speaker(*mixer);

    std::this_thread::sleep_for(1500ms);
    sound_thread_allocations.exchange(0);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(sound_thread_allocations.load(), 0u);
    const auto figures = mixer->speaker_figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].position_source, state::PositionSource::game);
    EXPECT_EQ(figures[0].cell, game_cell);
}

// After a stall the sound server may ask for a far longer block than any before; it is played
// in slices within the buffers sized when the stream opened.
TEST(PlaybackCallback, ABlockLongerThanAnyBeforeAllocatesNothing) {
    for (const std::uint32_t rate : {48000u, 44100u, 96000u}) {
        auto mixer = std::make_shared<voice::Mixer>(std::make_shared<Guarded<state::ListenerPosition>>(),
                                                    std::make_shared<Guarded<std::string>>("unknown"));
        const Guarded<state::AudioSettings> settings{state::AudioSettings{.output_gate_open = true}};
        auto playback = *voice::PlaybackState::create(mixer, rate);
        std::vector<float> device(2 * (2 * voice::longest_render_block + 300));
        voice::push_speaker_audio(*mixer, 7, std::vector<std::int16_t>(24000, 9000), {});
        as_sound_thread([&] {
            const std::span<float> usual(device.data(), 2 * 480);
            for (int block = 0; block < 10; ++block) voice::on_playback_buffer(settings, playback, usual, 2);
            sound_thread_allocations.store(0);
            voice::on_playback_buffer(settings, playback, std::span<float>(device), 2);
        });
        EXPECT_EQ(sound_thread_allocations.load(), 0u) << rate;
        EXPECT_NE(device.back(), 0.0f) << rate;
    }
}

// Players walk between cells all evening; the stream's copy of a longer cell name than any
// before fits the room kept for it.
TEST(PlaybackCallback, MovingToACellWithALongerNameAllocatesNothing) {
    auto own_cell = std::make_shared<Guarded<std::string>>("unknown");
    auto mixer = std::make_shared<voice::Mixer>(std::make_shared<Guarded<state::ListenerPosition>>(), own_cell);
    const Guarded<state::AudioSettings> settings{state::AudioSettings{.output_gate_open = true}};
    auto playback = *voice::PlaybackState::create(mixer, 48000);
    std::vector<float> device(2 * 480);
    as_sound_thread([&] {
        voice::on_playback_buffer(settings, playback, std::span<float>(device), 2);
        own_cell->set("Riverwood Outskirts, the Old Mill by the Eastern Bridge");
        sound_thread_allocations.store(0);
        voice::on_playback_buffer(settings, playback, std::span<float>(device), 2);
    });
    EXPECT_EQ(sound_thread_allocations.load(), 0u);
}

// The microphone side: a tone plays into the sink whose monitor is the microphone, the real
// encoder takes the blocks from the capture channel through the whole processing chain, its echo
// canceller hearing what the playback stream plays, and the frames it makes are drained.
TEST(CaptureCallback, AllocatesNothingWhileThePlayerTalks) {
    PulseServer pulse{{"Orvin Test Speakers"}};
    auto context = *voice::AudioContext::create("orvin-test");
    auto settings = std::make_shared<Guarded<state::AudioSettings>>(
        state::AudioSettings{.mute_input = false, .output_gate_open = true, .gain_input = 1.5f});
    auto reference = std::make_shared<voice::PlaybackReference>();
    auto mixer = std::make_shared<voice::Mixer>(std::make_shared<Guarded<state::ListenerPosition>>(),
                                                std::make_shared<Guarded<std::string>>(long_cell_name), reference);
    auto playback = voice::open_playback(*context, std::nullopt, settings, mixer);
    ASSERT_TRUE(playback) << playback.error().message();
    const TalkingSpeaker speaker(*mixer);

    boost::asio::io_context io;
    auto channel = std::make_shared<voice::CaptureChannel>(io, voice::capture_channel_capacity);
    auto frames = std::make_shared<mumble_client::EncodedFrameChannel>(io, mumble_client::encoded_frame_capacity);
    auto lost = std::make_shared<std::atomic<std::uint64_t>>(0);
    voice::CaptureCells cells{settings, std::make_shared<std::atomic<std::uint32_t>>(0), channel, lost};
    auto figures = std::make_shared<state::CaptureFigures>();
    const voice::ProcessingCells chain{settings, std::make_shared<Guarded<state::ProcessingSettings>>(), reference, figures};
    boost::asio::co_spawn(io,
                          voice::run_encoder(channel, frames, lost, cells.demand,
                                             std::make_shared<std::atomic<std::uint32_t>>(0), chain),
                          boost::asio::detached);
    boost::asio::co_spawn(io, [frames]() -> boost::asio::awaitable<void> {
        for (;;) co_await frames->async_receive(boost::asio::use_awaitable);
    }, boost::asio::detached);
    std::jthread runtime([&io] { io.run(); });
    auto capture = voice::open_capture(*context, std::nullopt, cells);
    ASSERT_TRUE(capture) << capture.error().message();

    std::this_thread::sleep_for(1500ms);
    const std::uint64_t warm_up = sound_thread_allocations.exchange(0);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(sound_thread_allocations.load(), 0u);
    EXPECT_GT(cells.mic_level->load(), 100u);  // the microphone did hear the tone
    // The microphone hears nothing but the speakers here: through the chain, nothing is left.
    EXPECT_GT(figures->voice_probability.load(), 0.0f);
    EXPECT_LT(10 * figures->processed_level.load(), cells.mic_level->load());
    EXPECT_GT(warm_up, 0u);
    capture->stream.reset();
    channel->close();
    frames->close();
    io.stop();
}

// When the encoder is busy, blocks wait in the capture channel. Sent from a thread that counts
// as the sound thread, thirty of them queue up and are taken again without an allocation.
TEST(CaptureCallback, BlocksWaitingInTheChannelAllocateNothing) {
    boost::asio::io_context io;
    voice::CaptureChannel channel(io, voice::capture_channel_capacity);
    std::vector<voice::CaptureBlock> blocks(30, voice::CaptureBlock{48000, std::vector<std::int16_t>(480)});
    sound_thread_allocations.store(0);
    as_sound_thread([&] {
        for (int round = 0; round < 3; ++round) {
            for (auto& block : blocks) ASSERT_TRUE(channel.try_send(boost::system::error_code{}, std::move(block)));
            for (auto& block : blocks) {
                ASSERT_TRUE(channel.try_receive([&](boost::system::error_code, voice::CaptureBlock taken) {
                    block = std::move(taken);
                }));
            }
        }
    });
    EXPECT_EQ(sound_thread_allocations.load(), 0u);
}

}  // namespace
}  // namespace orvin::test
