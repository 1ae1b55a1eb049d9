#pragma once
// The packet loss the listeners of this bridge's voice may expect, for the encoder's in-band
// redundancy. The bridge sees two halves of the way its voice travels: the server's count of the
// datagrams it had from us (in its Ping replies) and our count of the datagrams we had from the
// server (the crypt state's), which stands for the listeners' own downstream. Both are running
// totals; each report adds what changed since the one before to sums that fade by 0.7 a report
// (one every 5 s: loss from a minute ago hardly counts), and a direction that carried fewer
// than 50 packets in them says nothing yet. Late datagrams are dropped like lost ones.
//
// The result is the sum of both directions' loss, from 6 % to 25 %. Listeners' downstream loss
// is out of sight, so a clean path still gets some redundancy; and at 32 kbit/s in 10 ms frames
// the Opus encoder leaves the redundancy out at 4 and 5 %. From 25 % on it changes nothing more.
#include <cstdint>
#include <optional>

namespace orvin::transport {

inline constexpr std::uint32_t least_expected_loss = 6;
inline constexpr std::uint32_t most_expected_loss = 25;

// One side's running totals of a crypt state: datagrams decrypted, out of order, missing.
struct CryptCounts {
    std::uint32_t good = 0;
    std::uint32_t late = 0;
    std::uint32_t lost = 0;
};

class LossEstimate {
public:
    // What the server received from us, and what we received from the server, as of now.
    void report(CryptCounts server_received, CryptCounts we_received);
    // In percent, within the range above.
    std::uint32_t expected_percent() const;

private:
    class Direction {
    public:
        void add(CryptCounts now);
        // Lost share of the faded sums; none below 50 packets.
        std::optional<double> loss() const;

    private:
        std::optional<CryptCounts> last_;
        double packets_ = 0;
        double lost_ = 0;
    };

    Direction upstream_;
    Direction downstream_;
};

}  // namespace orvin::transport
