// Drives one receiving crypt state with a mix of raw bytes, genuine datagrams from
// its peer (in order, skipping ahead, replayed from the past) and tampered copies.
// A fresh datagram must decrypt to what the peer sent or be rejected; any rejection
// must leave the counters untouched. Older datagrams may pass the 24-bit tag under
// another nonce by chance, so for them only the bookkeeping is checked.
#include "transport/voice_crypt_state.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

using orvin::transport::Block128;
using orvin::transport::VoiceCryptState;

constexpr Block128 key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// Near the wrap of byte 0, so that short runs carry into byte 1.
constexpr Block128 server_nonce = {0xF8, 0x01};
constexpr Block128 client_nonce = {0x10, 0x20, 0x30};
constexpr std::size_t kept_datagrams = 64;

struct Sent {
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> datagram;
};

struct Counters {
    std::uint32_t good, late, lost;
    bool operator==(const Counters&) const = default;
};

Counters counters_of(const VoiceCryptState& state) { return {state.good(), state.late(), state.lost()}; }

// What the receiver gets of `plain`: the sender's countermeasure against the OCB2 attacks flips
// the low bit of a second-to-last full block that starts with 15 zero bytes.
std::vector<std::uint8_t> as_received(std::vector<std::uint8_t> plain) {
    if (plain.size() <= 16) return plain;
    const std::size_t block = (plain.size() - 1) / 16 * 16 - 16;
    const auto start = plain.begin() + static_cast<std::ptrdiff_t>(block);
    if (std::all_of(start, start + 15, [](std::uint8_t byte) { return byte == 0; })) plain[block] ^= 1U;
    return plain;
}

void check_decrypt(VoiceCryptState& receiver, const std::vector<std::uint8_t>& datagram,
                   const std::vector<std::uint8_t>* expected_plain) {
    const Counters before = counters_of(receiver);
    const auto plain = receiver.decrypt(datagram);
    if (!plain) {
        if (counters_of(receiver) != before) std::abort();
        return;
    }
    if (receiver.good() != before.good + 1) std::abort();
    if (plain->size() + VoiceCryptState::header_size != datagram.size()) std::abort();
    if (expected_plain != nullptr && *plain != *expected_plain) std::abort();
}

// A fresh datagram with a flipped tag bit: the receiver places it under the nonce it
// was made with, computes the genuine tag and must refuse the forged one.
void expect_forged_tag_rejected(VoiceCryptState& receiver, std::vector<std::uint8_t> datagram,
                                FuzzedDataProvider& input) {
    const auto bit = input.ConsumeIntegralInRange<std::size_t>(8, VoiceCryptState::header_size * 8 - 1);
    datagram[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    const Counters before = counters_of(receiver);
    if (receiver.decrypt(datagram) || counters_of(receiver) != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    auto sender = VoiceCryptState::create(key, server_nonce, client_nonce);
    auto receiver = VoiceCryptState::create(key, client_nonce, server_nonce);
    if (!sender || !receiver) std::abort();
    std::deque<Sent> history;

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {  // raw bytes off the wire
                const auto datagram = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 64));
                check_decrypt(*receiver, datagram, nullptr);
                break;
            }
            case 1: {  // the peer sends, after losing some datagrams on the way
                const auto skipped = input.ConsumeIntegralInRange<int>(0, 40);
                for (int i = 0; i < skipped; ++i) static_cast<void>(sender->encrypt({}));
                Sent sent;
                const auto plain = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 80));
                sent.datagram = sender->encrypt(plain);
                sent.plain = as_received(plain);
                if (input.ConsumeBool()) expect_forged_tag_rejected(*receiver, sent.datagram, input);
                check_decrypt(*receiver, sent.datagram, &sent.plain);
                history.push_back(std::move(sent));
                if (history.size() > kept_datagrams) history.pop_front();
                break;
            }
            case 2: {  // an earlier datagram arrives again or late
                if (history.empty()) break;
                const auto& sent = history[input.ConsumeIntegralInRange<std::size_t>(0, history.size() - 1)];
                check_decrypt(*receiver, sent.datagram, nullptr);
                break;
            }
            default: {  // an earlier datagram with one bit flipped after the nonce byte
                if (history.empty()) break;
                auto datagram = history[input.ConsumeIntegralInRange<std::size_t>(0, history.size() - 1)].datagram;
                const auto bit = input.ConsumeIntegralInRange<std::size_t>(8, datagram.size() * 8 - 1);
                datagram[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
                check_decrypt(*receiver, datagram, nullptr);
                break;
            }
        }
    }
    return 0;
}
