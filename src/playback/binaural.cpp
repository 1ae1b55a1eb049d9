#include "playback/binaural.hpp"

#include <kiss_fftr.h>
#include <mysofa.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

// libmysofa's own codes start at MYSOFA_INVALID_FORMAT; below it a code is the errno of opening
// the file.
std::string mysofa_error_text(int status) {
    if (status > 0 && status < MYSOFA_INVALID_FORMAT) return std::strerror(status);
    return fmt::format("not a SOFA set it reads (libmysofa error {})", status);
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

class BinauralVoice {
public:
    explicit BinauralVoice(const HrirSet& set)
        : forward_(make_plan(false)),
          inverse_(make_plan(true)),
          input_(fft_size, 0.0f),
          history_(set.partitions * bins),
          sum_(bins),
          output_(fft_size) {}

    void render(const HrirSet& set, std::span<const float> voice, float level, const VoiceDirection& direction,
                bool fresh, const StereoSpans& out) {
        if (fresh) restart(set, direction);
        const std::size_t wanted = set.nearest(direction);
        for (std::size_t done = 0; done < voice.size();) {
            if (filled_ == 0) start_partition(wanted);
            const std::size_t take = std::min(partition - filled_, voice.size() - done);
            std::copy_n(voice.begin() + static_cast<std::ptrdiff_t>(done), take,
                        input_.begin() + static_cast<std::ptrdiff_t>(partition + filled_));
            kiss_fftr(forward_.get(), input_.data(), &history_[newest_ * bins]);
            for (std::size_t ear = 0; ear < ears; ++ear) {
                const std::span<float> side = (ear == 0 ? out.left : out.right).subspan(done, take);
                add_through(set, current_, ear, side, level, fading_ ? fade_in : steady);
                if (fading_) add_through(set, previous_, ear, side, level, fade_out);
            }
            filled_ += take;
            done += take;
            if (filled_ == partition) end_partition(set);
        }
    }

private:
    enum Weight { steady, fade_in, fade_out };

    void restart(const HrirSet& set, const VoiceDirection& direction) {
        std::fill(input_.begin(), input_.end(), 0.0f);
        std::fill(history_.begin(), history_.end(), kiss_fft_cpx{0.0f, 0.0f});
        filled_ = 0;
        newest_ = 0;
        current_ = set.nearest(direction);
    }

    void start_partition(std::size_t wanted) {
        fading_ = wanted != current_;
        previous_ = current_;
        current_ = wanted;
    }

    void end_partition(const HrirSet& set) {
        std::copy_n(input_.begin() + partition, partition, input_.begin());
        std::fill(input_.begin() + partition, input_.end(), 0.0f);
        newest_ = (newest_ + set.partitions - 1) % set.partitions;
        filled_ = 0;
        fading_ = false;
    }

    // The samples `filled_` onwards of this partition through `direction`'s filter for `ear`.
    void add_through(const HrirSet& set, std::size_t direction, std::size_t ear, std::span<float> side, float level,
                     Weight weight) {
        std::fill(sum_.begin(), sum_.end(), kiss_fft_cpx{0.0f, 0.0f});
        const kiss_fft_cpx* filter = set.filter(direction, ear);
        for (std::size_t part = 0; part < set.partitions; ++part) {
            const std::size_t slot = (newest_ + part) % set.partitions;
            multiply_add(&history_[slot * bins], filter + part * bins, sum_.data());
        }
        kiss_fftri(inverse_.get(), sum_.data(), output_.data());
        const float* made = output_.data() + partition + filled_;
        for (std::size_t i = 0; i < side.size(); ++i) {
            float gain = level;
            if (weight != steady) {
                const float in = (static_cast<float>(filled_ + i) + 0.5f) / static_cast<float>(partition);
                gain *= weight == fade_in ? in : 1.0f - in;
            }
            side[i] += gain * made[i];
        }
    }

    Plan forward_;
    Plan inverse_;
    std::vector<float> input_;  // the partition before and the one filling, after it
    Spectrum history_;          // one spectrum per partition of the filter, newest at newest_
    Spectrum sum_;
    std::vector<float> output_;
    std::size_t filled_ = 0;
    std::size_t newest_ = 0;
    std::size_t current_ = 0;
    std::size_t previous_ = 0;
    bool fading_ = false;
};

void BinauralVoiceDelete::operator()(BinauralVoice* voice) const noexcept { delete voice; }

Result<std::shared_ptr<const HrirSet>> load_hrir_set(const std::string& path) {
    const auto failed = [&](const std::string& why) { return Error(fmt::format("HRTF set missing or unreadable: {}: {}", path, why)); };
    int length = 0;
    int status = MYSOFA_OK;
    const Easy easy(mysofa_open(path.c_str(), set_rate, &length, &status));
    if (!easy || status != MYSOFA_OK) return failed(mysofa_error_text(status));
    const MYSOFA_HRTF& hrtf = *easy->hrtf;
    if (hrtf.R != ears || hrtf.M == 0 || hrtf.N == 0) {
        return failed(fmt::format("{} receivers and {} measurements, not two ears", hrtf.R, hrtf.M));
    }
    return std::shared_ptr<const HrirSet>(std::make_shared<HrirSet>(hrtf));
}

BinauralVoicePtr make_binaural_voice(const HrirSet& set) { return BinauralVoicePtr(new BinauralVoice(set)); }

void render_binaural(const HrirSet& set, BinauralVoice& state, std::span<const float> voice, float level,
                     const VoiceDirection& direction, bool fresh, const StereoSpans& out) {
    state.render(set, voice, level, direction, fresh, out);
}

}  // namespace orvin::voice
