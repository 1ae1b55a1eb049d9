#pragma once
// Text from other people (user and channel names, chat messages, a server's reasons) as it may
// appear in a log line: control characters and bytes that are not UTF-8 are written as escapes,
// so a peer cannot start a new line, move the cursor or colour the console.
#include <string>
#include <string_view>

namespace orvin {

// "\n", "\r" and "\t" stay readable as those escapes; other C0 and C1 controls and DEL become
// "\u00XX"; a byte that does not begin a valid UTF-8 sequence becomes "\xXX". Everything else,
// accents and symbols included, is kept as it is.
std::string printable(std::string_view text);

}  // namespace orvin
