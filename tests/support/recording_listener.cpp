/*
 * Feeds a test bridge's voice through its real receive path and keeps the result.
 * RecordingListener starts the session with ListeningAudio, which makes a mixer without an output
 * stream and later gets it back to build the receiver. Each packet goes to the inner receiver
 * first, then RecordingReceiver drains the audio from the mixer's speaker table into the shared
 * Heard record, numbered by frame. The record's mutex guards it against the test's calls to
 * heard(). decode_afresh and missed work on copies of such data, without touching the bridge.
 */
#include "support/recording_listener.hpp"

#include "playback/mixer.hpp"
#include "dsp/samples.hpp"
#include "playback/voice_receive.hpp"

#include <opus.h>

#include <algorithm>
#include <stdexcept>

namespace orvin::test {
namespace {

// Hands each packet to the bridge's own receiver, then takes what it buffered: with nothing
// left to play, the receiver never waits for a missing packet, so the audio of a packet (and of
// the frames missing before it) is there as soon as it returns.
class RecordingReceiver final : public mumble_client::VoiceReceiver {
public:
    RecordingReceiver(std::unique_ptr<mumble_client::VoiceReceiver> inner, std::shared_ptr<voice::Mixer> mixer,
                      std::shared_ptr<std::mutex> mutex, Heard& heard)
        : inner_(std::move(inner)), mixer_(std::move(mixer)), mutex_(std::move(mutex)), heard_(heard) {}

    void receive_voice(const transport::VoiceAudio& packet, mumble_client::ReceivedVoice kind) override {
        inner_->receive_voice(packet, kind);
        const auto* opus = std::get_if<transport::OpusPayload>(&packet.payload);
        // The inner receiver has had the packet by now; one without an Opus payload is just not
        // recorded.
        if (opus == nullptr || opus->data.empty() || !mixer_) return;
        const int samples = opus_packet_get_nb_samples(opus->data.data(), static_cast<opus_int32>(opus->data.size()),
                                                       static_cast<opus_int32>(voice::engine_rate));
        // A malformed packet gives a negative error code, which max turns into zero frames. A 20
        // ms packet counts as two frames of 10 ms.
        const std::uint64_t frames = std::max(samples, 0) / voice::frame_samples;
        const std::vector<std::int16_t> taken = take_buffered(packet.session_id);
        const std::lock_guard lock(*mutex_);
        heard_.packets[packet.seq_num] = opus->data;
        // The audio ends with this packet's last frame; whatever came before it stood in for
        // the frames missing before it.
        const std::uint64_t end = packet.seq_num + frames;
        const std::size_t whole = taken.size() / voice::frame_samples;
        // Numbers are worked out back from end: packet 100 with 2 frames gives end 102, so 4 whole
        // frames taken become 98 to 101, of which 98 and 99 stood in for missing ones. The guard
        // keeps the unsigned subtraction from going below zero.
        for (std::size_t i = 0; i < whole && end >= whole - i; ++i) {
            const auto first = taken.begin() + static_cast<std::ptrdiff_t>(i * voice::frame_samples);
            heard_.frames[end - whole + i].assign(first, first + static_cast<std::ptrdiff_t>(voice::frame_samples));
        }
    }
    void note_unreadable_voice(std::uint32_t session_id) override { inner_->note_unreadable_voice(session_id); }
    void forget_speaker(std::uint32_t session_id) override { inner_->forget_speaker(session_id); }

private:
    std::vector<std::int16_t> take_buffered(std::uint32_t session_id) {
        return mixer_->speakers().with([&](voice::SpeakerTable& speakers) {
            std::vector<std::int16_t> samples;
            const auto found = speakers.find(session_id);
            if (found == speakers.end()) return samples;
            auto& buffer = found->second.buffer;
            for (std::size_t i = 0; i < buffer.size(); ++i) samples.push_back(buffer[i]);
            // Emptying the buffer makes the next call return only what the next packet added,
            // which the numbering in receive_voice relies on.
            buffer.drop_front(buffer.size());
            return samples;
        });
    }

    std::unique_ptr<mumble_client::VoiceReceiver> inner_;
    std::shared_ptr<voice::Mixer> mixer_;
    std::shared_ptr<std::mutex> mutex_;
    Heard& heard_;
};

// No microphone, and a mixer without a stream to play it.
class ListeningAudio final : public mumble_client::SessionAudio {
public:
    ListeningAudio(const state::BridgeState& state, std::shared_ptr<std::mutex> mutex, Heard& heard)
        : state_(state), mutex_(std::move(mutex)), heard_(heard) {}

    Result<mumble_client::CaptureStart> start_capture() override { return Error("a listener has no microphone"); }
    Result<std::shared_ptr<state::MixerStatus>> start_playback() override {
        return std::shared_ptr<state::MixerStatus>(std::make_shared<voice::Mixer>(state_.listener_position, state_.own_cell));
    }
    std::unique_ptr<mumble_client::VoiceReceiver> new_voice_receiver(std::shared_ptr<state::MixerStatus> mixer,
                                                                      boost::asio::any_io_executor executor) override {
        // start_playback made this mixer as a voice::Mixer. For another type the cast gives null,
        // and the receiver then records nothing.
        auto shared = std::dynamic_pointer_cast<voice::Mixer>(mixer);
        // Takes a copy of shared, so it has to come before the move into RecordingReceiver.
        auto inner = voice::make_voice_receiver({state_.roster, state_.source_ranges, state_.cell_table}, shared,
                                                std::move(executor));
        return std::make_unique<RecordingReceiver>(std::move(inner), std::move(shared), mutex_, heard_);
    }

private:
    const state::BridgeState& state_;
    std::shared_ptr<std::mutex> mutex_;
    Heard& heard_;
};

}  // namespace

// client needs bridge.port(), so bridge must stay declared before it in the class.
RecordingListener::RecordingListener(const std::string& user, std::uint16_t server_port, const CertDigest& pin)
    : bridge(user), client(bridge.port()) {
    // The mutex lives in the shared record; the receiver gets it by an aliasing pointer.
    bridge.start_session({"127.0.0.1", server_port, user, pin, {}},
                         std::make_shared<ListeningAudio>(bridge.state(), std::shared_ptr<std::mutex>(shared_, &shared_->mutex),
                                                          shared_->heard));
}

Heard RecordingListener::heard() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->heard;
}

Frames decode_afresh(const std::map<std::uint64_t, std::vector<std::uint8_t>>& packets, std::uint64_t first,
                     std::uint64_t last, const std::set<std::uint64_t>& missing) {
    auto decoder = voice::make_voice_decoder();
    if (!decoder) throw std::runtime_error(decoder.error().message());
    Frames frames;
    // One decoder takes all numbers in order, because Opus carries state from packet to packet and
    // conceals a gap from what came before.
    for (std::uint64_t seq = first; seq <= last; ++seq) {
        std::vector<std::int16_t> pcm(voice::frame_samples);
        const auto found = packets.find(seq);
        const bool lost = missing.contains(seq) || found == packets.end();
        // Null data asks Opus to conceal a frame of pcm's length; the final 0 turns off forward
        // error correction, so redundancy carried in a later packet is not used.
        const int decoded =
            lost ? opus_decode(decoder->get(), nullptr, 0, pcm.data(), static_cast<int>(pcm.size()), 0)
                 : opus_decode(decoder->get(), found->second.data(), static_cast<opus_int32>(found->second.size()),
                               pcm.data(), static_cast<int>(pcm.size()), 0);
        // A longer packet doesn't fit pcm and gives a negative code; a shorter one gives too few
        // samples.
        if (decoded != static_cast<int>(voice::frame_samples)) throw std::runtime_error("not a 10 ms packet at " + std::to_string(seq));
        frames[seq] = std::move(pcm);
    }
    return frames;
}

std::set<std::uint64_t> missed(const Heard& all, const Heard& some) {
    std::set<std::uint64_t> lost;
    if (some.packets.empty()) return lost;
    // Only the span that some covers counts: if all has 10 to 15 and some has 11, 12 and 14, the
    // result is 13 alone. The check above is needed because an empty map has no first or last
    // element to read.
    for (std::uint64_t seq = some.packets.begin()->first; seq <= some.packets.rbegin()->first; ++seq) {
        if (all.packets.contains(seq) && !some.packets.contains(seq)) lost.insert(seq);
    }
    return lost;
}

nlohmann::json RecordingListener::diag() { return nlohmann::json::parse(client.get("/audio/diag").body); }

}  // namespace orvin::test
