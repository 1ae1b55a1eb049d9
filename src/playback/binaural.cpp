#include "playback/binaural.hpp"

#include <kiss_fftr.h>
#include <mysofa.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace orvin::voice {
namespace {

// The real FFT of 480 runs a complex one of 240 = 4 * 4 * 3 * 5, radices kissfft has butterflies
// of its own for: its generic one, and an FFT in place, would take scratch memory from malloc
// on the sound thread.
constexpr std::size_t partition = 240;
constexpr std::size_t fft_size = 2 * partition;
constexpr std::size_t bins = partition + 1;
constexpr std::size_t ears = 2;
constexpr float set_rate = 48000.0f;

struct EasyClose {
    void operator()(MYSOFA_EASY* easy) const noexcept { mysofa_close(easy); }
};
using Easy = std::unique_ptr<MYSOFA_EASY, EasyClose>;

struct PlanFree {
    void operator()(kiss_fftr_state* plan) const noexcept { kiss_fftr_free(plan); }
};
using Plan = std::unique_ptr<kiss_fftr_state, PlanFree>;

Plan make_plan(bool inverse) { return Plan(kiss_fftr_alloc(static_cast<int>(fft_size), inverse ? 1 : 0, nullptr, nullptr)); }

using Spectrum = std::vector<kiss_fft_cpx>;

void multiply_add(const kiss_fft_cpx* x, const kiss_fft_cpx* h, kiss_fft_cpx* sum) {
    for (std::size_t k = 0; k < bins; ++k) {
        sum[k].r += x[k].r * h[k].r - x[k].i * h[k].i;
        sum[k].i += x[k].r * h[k].i + x[k].i * h[k].r;
    }
}

// Where receiver `ear`'s response for measurement `m` starts in the set's delays, in samples.
std::size_t delay_of(const MYSOFA_HRTF& hrtf, std::size_t m, std::size_t ear) {
    const auto& delays = hrtf.DataDelay;
    if (delays.elements == 0) return 0;
    const std::size_t at = delays.elements == ears ? ear : m * ears + ear;
    if (at >= delays.elements) return 0;
    return static_cast<std::size_t>(std::lround(std::max(0.0f, delays.values[at])));
}

// The set file's bytes, or why it cannot be read. The name is UTF-8 and opened through the
// standard library, which on Windows takes wide names: libmysofa's own fopen would take the
// ANSI code page's, and miss a set in a folder named outside it.
Result<std::string> read_set_file(const std::string& path) {
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    if (!in) return Error(std::strerror(errno));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Error(std::strerror(errno));
    return Result<std::string>(boost::system::in_place_value, std::move(bytes));
}

}  // namespace

class HrirSet {
public:
    explicit HrirSet(const MYSOFA_HRTF& hrtf) {
        std::size_t longest = 0;
        for (std::size_t m = 0; m < hrtf.M; ++m) {
            for (std::size_t ear = 0; ear < ears; ++ear) longest = std::max(longest, hrtf.N + delay_of(hrtf, m, ear));
        }
        partitions = (longest + partition - 1) / partition;
        directions.reserve(hrtf.M);
        spectra.resize(hrtf.M * ears * partitions * bins);
        const Plan forward = make_plan(false);
        std::vector<float> padded(fft_size);
        // Overlap-save scaled: kissfft's inverse does not divide by the size, so the filter does.
        const float scale = 1.0f / static_cast<float>(fft_size);
        for (std::size_t m = 0; m < hrtf.M; ++m) {
            const float* p = &hrtf.SourcePosition.values[3 * m];
            const float norm = std::max(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1e-6f);
            directions.push_back({p[0] / norm, p[1] / norm, p[2] / norm});
            for (std::size_t ear = 0; ear < ears; ++ear) {
                std::vector<float> response(partitions * partition, 0.0f);
                const float* ir = &hrtf.DataIR.values[(m * ears + ear) * hrtf.N];
                std::copy(ir, ir + hrtf.N, response.begin() + static_cast<std::ptrdiff_t>(delay_of(hrtf, m, ear)));
                for (std::size_t part = 0; part < partitions; ++part) {
                    std::fill(padded.begin(), padded.end(), 0.0f);
                    for (std::size_t i = 0; i < partition; ++i) padded[i] = response[part * partition + i] * scale;
                    kiss_fftr(forward.get(), padded.data(), filter(m, ear) + part * bins);
                }
            }
        }
    }

    std::size_t nearest(const VoiceDirection& d) const {
        std::size_t best = 0;
        float best_dot = -2.0f;
        for (std::size_t m = 0; m < directions.size(); ++m) {
            const auto& u = directions[m];
            const float dot = u[0] * d.ahead + u[1] * d.left + u[2] * d.up;
            if (dot > best_dot) {
                best_dot = dot;
                best = m;
            }
        }
        return best;
    }

    const kiss_fft_cpx* filter(std::size_t direction, std::size_t ear) const {
        return &spectra[(direction * ears + ear) * partitions * bins];
    }

    std::size_t partitions = 0;

private:
    kiss_fft_cpx* filter(std::size_t direction, std::size_t ear) {
        return &spectra[(direction * ears + ear) * partitions * bins];
    }

    std::vector<std::array<float, 3>> directions;  // unit vectors
    Spectrum spectra;                              // [direction][ear][partition][bin]
};

// One speaker's side of the convolution: its input and the spectra of its recent windows, on
// the bus's partitions.
class BinauralVoice {
public:
    explicit BinauralVoice(const HrirSet& set) : input_(fft_size, 0.0f), history_(set.partitions * bins) {}

    // Readies the speaker for partition `index`: afresh, or on from the one before, deciding the
    // filter the new partition is heard through (and crossfaded from).
    void enter(std::uint64_t index, std::size_t wanted, bool fresh) {
        if (fresh) {
            std::fill(input_.begin(), input_.end(), 0.0f);
            std::fill(history_.begin(), history_.end(), kiss_fft_cpx{0.0f, 0.0f});
            previous_ = current_ = wanted;
        } else if (index != partition_) {
            std::copy_n(input_.begin() + partition, partition, input_.begin());
            std::fill(input_.begin() + partition, input_.end(), 0.0f);
            previous_ = current_;
            current_ = wanted;
        }
        partition_ = index;
    }

    // The set's measured direction nearest `direction`, looked up again only when it moved: the
    // search runs through every measurement.
    std::size_t nearest(const HrirSet& set, const VoiceDirection& direction) {
        if (!looked_up_ || direction.ahead != looked_up_->ahead || direction.left != looked_up_->left ||
            direction.up != looked_up_->up) {
            looked_up_ = direction;
            nearest_ = set.nearest(direction);
        }
        return nearest_;
    }

    bool fading() const { return previous_ != current_; }
    std::size_t current() const { return current_; }
    std::size_t previous() const { return previous_; }
    float* filling(std::size_t offset) { return input_.data() + partition + offset; }
    const float* window() const { return input_.data(); }
    // The spectrum of the window `ago` partitions before this one.
    kiss_fft_cpx* spectrum(const HrirSet& set, std::size_t ago) {
        const std::size_t parts = set.partitions;
        return &history_[((partition_ + parts - ago % parts) % parts) * bins];
    }

private:
    std::vector<float> input_;  // the partition before and the one filling, after it
    Spectrum history_;          // one spectrum per partition of the filter, by partition index
    std::uint64_t partition_ = 0;
    std::size_t current_ = 0;
    std::size_t previous_ = 0;
    std::optional<VoiceDirection> looked_up_;
    std::size_t nearest_ = 0;
};

// A stretch of the pass inside one partition: its samples in the pass and in the partition.
struct Stretch {
    std::size_t start = 0;
    std::size_t count = 0;
    std::size_t offset = 0;
    std::uint64_t partition = 0;
};

enum Weight : std::size_t { steady, fade_in, fade_out, weights };

class BinauralBus::Sums {
public:
    void reserve(std::size_t frames) {
        if (frames <= room_) return;
        room_ = frames;
        const std::size_t most = frames / partition + 2;
        stretches_.reserve(most);
        sums_.assign(most * weights * ears * bins, kiss_fft_cpx{0.0f, 0.0f});
        used_.assign(most * weights, false);
    }
    std::size_t room() const { return room_; }

    void begin(std::size_t frames) {
        stretches_.clear();
        std::size_t offset = filled_;
        std::uint64_t index = partition_;
        for (std::size_t at = 0; at < frames;) {
            const std::size_t take = std::min(partition - offset, frames - at);
            stretches_.push_back({at, take, offset, index});
            at += take;
            offset += take;
            if (offset == partition) {
                offset = 0;
                ++index;
            }
        }
        std::fill_n(used_.begin(), stretches_.size() * weights, false);
        filled_ = offset;
        partition_ = index;
    }

    void add(const HrirSet& set, BinauralVoice& voice, std::span<const float> samples, float level,
             const VoiceDirection& direction, bool fresh) {
        const std::size_t wanted = voice.nearest(set, direction);
        for (std::size_t n = 0; n < stretches_.size(); ++n) {
            const Stretch& stretch = stretches_[n];
            voice.enter(stretch.partition, wanted, fresh && n == 0);
            // The level goes onto the voice as it enters, as the pan's gains would: the products
            // then need no multiplication of their own.
            const auto from = samples.begin() + static_cast<std::ptrdiff_t>(stretch.start);
            std::transform(from, from + static_cast<std::ptrdiff_t>(stretch.count), voice.filling(stretch.offset),
                           [level](float sample) { return level * sample; });
            kiss_fftr(forward_.get(), voice.window(), voice.spectrum(set, 0));
            add_through(set, voice, n, voice.current(), voice.fading() ? fade_in : steady);
            if (voice.fading()) add_through(set, voice, n, voice.previous(), fade_out);
        }
    }

    void finish(const StereoSpans& out) {
        for (std::size_t n = 0; n < stretches_.size(); ++n) {
            const Stretch& stretch = stretches_[n];
            for (std::size_t weight = 0; weight < weights; ++weight) {
                if (!used_[n * weights + weight]) continue;
                for (std::size_t ear = 0; ear < ears; ++ear) {
                    kiss_fftri(inverse_.get(), sum(n, weight, ear), output_.data());
                    add_out(stretch, static_cast<Weight>(weight), (ear == 0 ? out.left : out.right));
                }
            }
        }
    }

private:
    kiss_fft_cpx* sum(std::size_t stretch, std::size_t weight, std::size_t ear) {
        return &sums_[((stretch * weights + weight) * ears + ear) * bins];
    }

    // The speaker's windows through `direction`'s filter into the stretch's sums.
    void add_through(const HrirSet& set, BinauralVoice& voice, std::size_t stretch, std::size_t direction,
                     Weight weight) {
        const bool first = !used_[stretch * weights + weight];
        used_[stretch * weights + weight] = true;
        for (std::size_t ear = 0; ear < ears; ++ear) {
            kiss_fft_cpx* into = sum(stretch, weight, ear);
            if (first) std::fill_n(into, bins, kiss_fft_cpx{0.0f, 0.0f});
            const kiss_fft_cpx* filter = set.filter(direction, ear);
            for (std::size_t ago = 0; ago < set.partitions; ++ago) {
                multiply_add(voice.spectrum(set, ago), filter + ago * bins, into);
            }
        }
    }

    // The stretch's samples of the partition just transformed back, weighted for a crossfade.
    void add_out(const Stretch& stretch, Weight weight, std::span<float> side) const {
        const float* made = output_.data() + partition + stretch.offset;
        for (std::size_t i = 0; i < stretch.count; ++i) {
            float gain = 1.0f;
            if (weight != steady) {
                const float in = (static_cast<float>(stretch.offset + i) + 0.5f) / static_cast<float>(partition);
                gain = weight == fade_in ? in : 1.0f - in;
            }
            side[stretch.start + i] += gain * made[i];
        }
    }

    Plan forward_ = make_plan(false);
    Plan inverse_ = make_plan(true);
    std::vector<float> output_ = std::vector<float>(fft_size);
    std::vector<Stretch> stretches_;
    Spectrum sums_;  // [stretch][weight][ear][bin]
    std::vector<bool> used_;
    std::size_t room_ = 0;         // frames a pass may have
    std::size_t filled_ = 0;       // samples of the current partition already passed
    std::uint64_t partition_ = 0;  // its index
};

BinauralBus::BinauralBus() : sums_(std::make_unique<Sums>()) {}
BinauralBus::~BinauralBus() = default;
BinauralBus::BinauralBus(BinauralBus&&) noexcept = default;
BinauralBus& BinauralBus::operator=(BinauralBus&&) noexcept = default;
void BinauralBus::reserve(std::size_t frames) { sums_->reserve(frames); }
std::size_t BinauralBus::room() const { return sums_->room(); }
void BinauralBus::begin(std::size_t frames) { sums_->begin(frames); }
void BinauralBus::add(const HrirSet& set, BinauralVoice& voice, std::span<const float> samples, float level,
                      const VoiceDirection& direction, bool fresh) {
    sums_->add(set, voice, samples, level, direction, fresh);
}
void BinauralBus::finish(const StereoSpans& out) { sums_->finish(out); }

void BinauralVoiceDelete::operator()(BinauralVoice* voice) const noexcept { delete voice; }

Result<std::shared_ptr<const HrirSet>> load_hrir_set(const std::string& path) {
    const auto failed = [&](const std::string& why) { return Error(fmt::format("HRTF set missing or unreadable: {}: {}", path, why)); };
    const auto bytes = read_set_file(path);
    if (!bytes) return failed(bytes.error().message());
    int length = 0;
    int status = MYSOFA_OK;
    const Easy easy(mysofa_open_data(bytes->data(), static_cast<long>(bytes->size()), set_rate, &length, &status));
    if (!easy || status != MYSOFA_OK) {
        return failed(fmt::format("not a SOFA set it reads (libmysofa error {})", status));
    }
    const MYSOFA_HRTF& hrtf = *easy->hrtf;
    if (hrtf.R != ears || hrtf.M == 0 || hrtf.N == 0) {
        return failed(fmt::format("{} receivers and {} measurements, not two ears", hrtf.R, hrtf.M));
    }
    return std::shared_ptr<const HrirSet>(std::make_shared<HrirSet>(hrtf));
}

BinauralVoicePtr make_binaural_voice(const HrirSet& set) { return BinauralVoicePtr(new BinauralVoice(set)); }

}  // namespace orvin::voice
