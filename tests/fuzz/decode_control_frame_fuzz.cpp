// Feeds arbitrary bytes to the control frame decoder as a stream: frames are taken
// off the front until the decoder asks for more or fails.
#include "transport/control_frame.hpp"
#include "transport/control_messages.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> stream(data, size);
    while (true) {
        const auto decoded = orvin::transport::decode_control_frame(stream);
        if (!decoded || !decoded->has_value()) return 0;
        const auto& frame = **decoded;
        if (frame.consumed == 0 || frame.consumed > stream.size()) std::abort();
        // Rendering and re-encoding walk every field of whatever was decoded.
        static_cast<void>(orvin::transport::describe_control_message(frame.message));
        static_cast<void>(orvin::transport::encode_control_frame(frame.message));
        stream = stream.subspan(frame.consumed);
    }
}
