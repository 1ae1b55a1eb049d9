// Arbitrary text as the Host and Origin headers a request carries, and as an --allow-origin
// value: nothing crashes, a canonical origin stays what it is when made canonical again, and an
// origin added in any spelling admits exactly its canonical form.
#include "bridge/access_policy.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    (void)orvin::bridge::is_own_host(text, port);
    (void)orvin::bridge::is_local_origin(text);
    const auto canonical = orvin::bridge::canonical_origin(text);
    if (!canonical) return 0;
    const auto again = orvin::bridge::canonical_origin(*canonical);
    if (!again || *again != *canonical) std::abort();
    if (!orvin::bridge::AccessPolicy({*canonical}).allows_origin(text)) std::abort();
    return 0;
}
