// A server of many players: bridges in this process on one murmurd, spread over a map at a
// constant density (BENCH_DENSITY players a 2,100 x 2,100 square, default 20), a fifth of them
// (BENCH_TALKING, default 0.2) talking, the sound devices replaced by generated voice (Opus frames of a tone, encoded once, fed
// every 10 ms; received voice is decoded into a mixer that nothing plays). For each count in
// BENCH_BRIDGES (default "50 100 200 500") and each mode in BENCH_MODES (default "before after"):
// before, everyone in one channel as on a murmurd with its default ACL; after, spatial channels,
// the operator's ACL entry granted. Over BENCH_SECONDS (default 10) it prints per bridge the voice
// packets received a second, the decoders alive and the CPU (this process's, divided by the
// count), for all bridges and for the inner ones (whose neighbourhood lies on the map), and per
// server murmurd's CPU and the voice packets it sent a second (what all bridges received), next to
// what it would send if it kept up. Before-mode counts above BENCH_BEFORE_MAX
// (default 200) are left out: every player there hears every talker.
#include "live_bench.hpp"
#include "support/mumble_user.hpp"
#include "support/murmur_server.hpp"
#include "support/process_figures.hpp"
#include "support/test_bridge.hpp"

#include "mumble_client/spatial_grid.hpp"
#include "playback/mixer.hpp"
#include "dsp/opus_handles.hpp"
#include "playback/voice_receive.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace asio = boost::asio;
namespace test = orvin::test;
namespace mc = orvin::mumble_client;
namespace voice = orvin::voice;
using namespace std::chrono_literals;

constexpr const char* cell = "Tessaland";
constexpr float side = mc::grid_side;

double setting(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atof(value) : fallback;
}

// One second of a 300 Hz tone, rising and falling like speech, as 10 ms Opus frames.
std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> generated_voice() {
    auto encoder = voice::make_voice_encoder();
    if (!encoder) throw std::runtime_error(encoder.error().message());
    auto frames = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    std::vector<std::int16_t> pcm(480);
    for (int frame = 0; frame < 100; ++frame) {
        for (int i = 0; i < 480; ++i) {
            const double t = (frame * 480 + i) / 48000.0;
            const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
            pcm[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>(8000 * envelope * std::sin(2 * std::numbers::pi * 300 * t));
        }
        std::vector<std::uint8_t> packet(1275);
        const int size = opus_encode(encoder->get(), pcm.data(), 480, packet.data(), static_cast<int>(packet.size()));
        if (size < 0) throw std::runtime_error("opus_encode failed");
        packet.resize(static_cast<std::size_t>(size));
        frames->push_back(std::move(packet));
    }
    return frames;
}

// The bridge's real voice receiver (decoders, sequence gaps, speaker buffers), and how many
// decoders it holds: one per speaker heard since the connection began, until the speaker leaves.
class CountedReceiver final : public mc::VoiceReceiver {
public:
    CountedReceiver(std::unique_ptr<mc::VoiceReceiver> inner, std::shared_ptr<std::atomic<std::size_t>> decoders)
        : inner_(std::move(inner)), decoders_(std::move(decoders)) {}
    void receive_voice(const orvin::transport::VoiceAudio& packet, mc::ReceivedVoice kind) override {
        if (speakers_.insert(packet.session_id).second) decoders_->store(speakers_.size());
        inner_->receive_voice(packet, kind);
    }
    void note_unreadable_voice(std::uint32_t session_id) override { inner_->note_unreadable_voice(session_id); }
    void forget_speaker(std::uint32_t session_id) override {
        speakers_.erase(session_id);
        decoders_->store(speakers_.size());
        inner_->forget_speaker(session_id);
    }

private:
    std::unique_ptr<mc::VoiceReceiver> inner_;
    std::shared_ptr<std::atomic<std::size_t>> decoders_;
    std::set<std::uint32_t> speakers_;
};

// The audio engine without devices: a talker's frames come from the generated voice every 10 ms.
class GeneratedAudio final : public mc::SessionAudio {
public:
    GeneratedAudio(orvin::state::BridgeState& state, asio::any_io_executor executor,
                   std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> voice, bool talking)
        : state_(state), executor_(std::move(executor)), voice_(std::move(voice)), talking_(talking) {}

    orvin::Result<mc::CaptureStart> start_capture() override {
        auto frames = std::make_shared<mc::EncodedFrameChannel>(executor_, mc::encoded_frame_capacity);
        frames_->set(frames);
        return mc::CaptureStart{frames, std::make_shared<std::atomic<std::uint64_t>>(0), std::nullopt};
    }
    orvin::Result<std::shared_ptr<orvin::state::MixerStatus>> start_playback() override {
        return std::shared_ptr<orvin::state::MixerStatus>(
            std::make_shared<voice::Mixer>(state_.listener_position, state_.own_cell));
    }
    std::unique_ptr<mc::VoiceReceiver> new_voice_receiver(std::shared_ptr<orvin::state::MixerStatus> mixer,
                                                          asio::any_io_executor executor) override {
        decoders_->store(0);
        return std::make_unique<CountedReceiver>(
            voice::make_voice_receiver({state_.roster, state_.source_ranges, state_.cell_table},
                                       std::dynamic_pointer_cast<voice::Mixer>(mixer), std::move(executor)),
            decoders_);
    }

    // Feeds a frame every 10 ms to the connection's voice sender, on the bridge's runtime.
    void start_talking() {
        if (!talking_) return;
        asio::co_spawn(executor_, feed(voice_, frames_), asio::detached);
    }
    std::size_t decoders() const { return decoders_->load(); }

private:
    static asio::awaitable<void> feed(std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> voice,
                                      std::shared_ptr<orvin::Guarded<std::shared_ptr<mc::EncodedFrameChannel>>> frames) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0;; ++i) {
            next += 10ms;
            timer.expires_at(next);
            co_await timer.async_wait(asio::use_awaitable);
            if (const auto channel = frames->get()) {
                channel->try_send(boost::system::error_code{}, mc::EncodedFrame{0, (*voice)[i % voice->size()]});
            }
        }
    }

    orvin::state::BridgeState& state_;
    asio::any_io_executor executor_;
    std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> voice_;
    bool talking_;
    std::shared_ptr<orvin::Guarded<std::shared_ptr<mc::EncodedFrameChannel>>> frames_ =
        std::make_shared<orvin::Guarded<std::shared_ptr<mc::EncodedFrameChannel>>>();
    std::shared_ptr<std::atomic<std::size_t>> decoders_ = std::make_shared<std::atomic<std::size_t>>(0);
};

struct Player {
    float x = 0, y = 0;
    bool talking = false;
    mc::GridSquare square() const { return mc::square_at(x, y); }
};

struct BenchBridge {
    BenchBridge(const std::string& name, const test::MurmurServer& murmur, const Player& player,
                std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> voice)
        : bridge(name),
          audio(std::make_shared<GeneratedAudio>(bridge.state(), bridge.io().get_executor(), std::move(voice),
                                                 player.talking)) {
        bridge.state().listener_position->set({true, player.x, player.y, 0, 0});
        bridge.state().own_cell->set(cell);
        bridge.start_session({"127.0.0.1", murmur.port(), name, murmur.cert_sha256(), {}}, audio);
    }
    std::uint64_t received() { return bridge.state().stats->voice_packets_recv.load(); }

    test::TestBridge bridge;
    std::shared_ptr<GeneratedAudio> audio;
};

// Over a square map at `density` players a grid square: a lattice of that spacing, each player
// shaken off its point by up to a quarter of it, so that every neighbourhood holds about as many;
// the talkers drawn at random.
struct Map {
    std::vector<Player> players;
    double side = 0;
};

Map spread(int count, double density, double talking_share, std::mt19937& random) {
    const double spacing = side / std::sqrt(density);
    const int per_row = static_cast<int>(std::ceil(std::sqrt(count)));
    std::uniform_real_distribution<double> shake(-0.25, 0.25);
    Map map{std::vector<Player>(static_cast<std::size_t>(count)), per_row * spacing};
    for (int i = 0; i < count; ++i) {
        const double x = (i % per_row + 0.5 + shake(random)) * spacing;
        const double y = (i / per_row + 0.5 + shake(random)) * spacing;
        map.players[static_cast<std::size_t>(i)] = {static_cast<float>(x), static_cast<float>(y), false};
    }
    std::vector<std::size_t> order(map.players.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    const auto talkers = static_cast<std::size_t>(std::lround(count * talking_share));
    for (std::size_t i = 0; i < talkers; ++i) map.players[order[i]].talking = true;
    return map;
}

// The listeners murmurd sends each talker's packets to: everyone else in one channel, or those
// in the squares of the talker's voice target.
std::uint64_t listeners_per_packet_sum(const std::vector<Player>& players, bool spatial) {
    std::map<mc::GridSquare, int> per_square;
    for (const auto& player : players) ++per_square[player.square()];
    std::uint64_t sum = 0;
    for (const auto& talker : players) {
        if (!talker.talking) continue;
        if (!spatial) {
            sum += players.size() - 1;
            continue;
        }
        int heard_by = -1;  // not the talker
        for (const auto& square : mc::squares_within(talker.x, talker.y, orvin::state::default_voice_range + mc::square_hysteresis)) {
            if (const auto it = per_square.find(square); it != per_square.end()) heard_by += it->second;
        }
        sum += static_cast<std::uint64_t>(heard_by);
    }
    return sum;
}

// Players whose whole neighbourhood lies on the map, so that the edges of the map do not thin it.
bool inner(const Player& player, double map_side) {
    const double margin = orvin::state::default_voice_range + mc::square_hysteresis + side;
    return player.x > margin && player.y > margin && player.x < map_side - margin && player.y < map_side - margin;
}

bool settled(std::vector<std::unique_ptr<BenchBridge>>& bridges, bool spatial) {
    for (auto& b : bridges) {
        const auto status = b->bridge.state().voice_channel->get();
        if (!status.channel || status.spatial != spatial) return false;
    }
    return true;
}

void run(int count, const std::string& mode, double density, double talking_share, int seconds,
         const std::shared_ptr<const std::vector<std::vector<std::uint8_t>>>& voice) {
    const bool spatial = mode == "after";
    test::MurmurOptions options;
    options.users = static_cast<unsigned>(count + 10);
    std::unique_ptr<test::MurmurServer> murmur;
    if (spatial) {
        murmur = test::start_murmur_with_temporary_channels(options);
    } else {
        murmur = std::make_unique<test::MurmurServer>(options);
        murmur->start();
    }
    std::mt19937 random(static_cast<unsigned>(count));
    const Map map = spread(count, density, talking_share, random);
    const std::vector<Player>& players = map.players;
    std::vector<std::unique_ptr<BenchBridge>> bridges;
    for (int i = 0; i < count; ++i) {
        bridges.push_back(std::make_unique<BenchBridge>("p" + std::to_string(i), *murmur, players[static_cast<std::size_t>(i)], voice));
        if (i % 20 == 19) std::this_thread::sleep_for(200ms);  // logins in small waves, as players come
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!settled(bridges, spatial) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(500ms);
    if (!settled(bridges, spatial)) std::printf("  (not every bridge reached its channel within 120 s)\n");
    for (auto& b : bridges) b->audio->start_talking();
    std::this_thread::sleep_for(3s);

    std::vector<std::uint64_t> before(bridges.size());
    for (std::size_t i = 0; i < bridges.size(); ++i) before[i] = bridges[i]->received();
    const double cpu_before = test::cpu_seconds();
    const double murmur_before = test::cpu_seconds_of(murmur->pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = 100.0 * (test::cpu_seconds() - cpu_before) / elapsed;
    const double murmur_cpu = 100.0 * (test::cpu_seconds_of(murmur->pid()) - murmur_before) / elapsed;

    double received_all = 0, received_inner = 0, decoders_all = 0, decoders_inner = 0;
    int inner_count = 0;
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        const double per_second = static_cast<double>(bridges[i]->received() - before[i]) / elapsed;
        const double decoders = static_cast<double>(bridges[i]->audio->decoders());
        received_all += per_second;
        decoders_all += decoders;
        if (inner(players[i], map.side)) {
            ++inner_count;
            received_inner += per_second;
            decoders_inner += decoders;
        }
    }
    const double expected = 100.0 * static_cast<double>(listeners_per_packet_sum(players, spatial));
    const int talkers = static_cast<int>(std::count_if(players.begin(), players.end(), [](const Player& p) { return p.talking; }));
    std::printf("%-6s %3d bridges, %3d talking: per bridge %6.0f packets/s received, %5.1f decoders, %5.2f %% CPU",
                mode.c_str(), count, talkers, received_all / count, decoders_all / count, cpu / count);
    if (inner_count > 0) {
        std::printf(" (inner %d: %6.0f packets/s, %5.1f decoders)", inner_count, received_inner / inner_count,
                    decoders_inner / inner_count);
    }
    std::printf("; murmurd %6.1f %% CPU, sends %8.0f packets/s of %8.0f (%3.0f %%)\n", murmur_cpu, received_all,
                expected, expected > 0 ? 100.0 * received_all / expected : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(10);
    const double density = setting("BENCH_DENSITY", 20);
    const double talking_share = setting("BENCH_TALKING", 0.2);
    const int before_max = static_cast<int>(setting("BENCH_BEFORE_MAX", 200));
    const auto voice = generated_voice();
    std::printf("%g players a %g x %g square, %g of them talking, %d s a run; %u cores\n", density, side, side,
                talking_share, seconds, std::thread::hardware_concurrency());
    for (const int count : orvin::bench::list_setting<int>("BENCH_BRIDGES", "50 100 200 500")) {
        for (const std::string& mode : orvin::bench::list_setting<std::string>("BENCH_MODES", "before after")) {
            if (mode == "before" && count > before_max) continue;
            run(count, mode, density, talking_share, seconds, voice);
        }
    }
    return 0;
}
