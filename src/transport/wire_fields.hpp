#pragma once
// A serialized protobuf message rendered field by field, by number, for debug lines. The
// program carries no schema reflection, so names are not known here; numbers are what
// the schema file lists beside each name.
#include <string>
#include <string_view>

namespace orvin::transport {

// "1: 7 3: \"Ana\" 5: 12 bytes": varints in decimal, fixed-width values in hex, texts
// quoted, other length-delimited fields (bytes, nested messages) by their length.
// Bytes that do not parse end the rendering with "…unreadable".
std::string describe_wire_fields(std::string_view serialized);

}  // namespace orvin::transport
