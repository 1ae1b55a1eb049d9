#include "common/error.hpp"

#include <gtest/gtest.h>

namespace orvin {
namespace {

TEST(Error, ChainLayout) {
    EXPECT_EQ(Error("connect x").chain_text(), "connect x");
    EXPECT_EQ(Error("tls handshake", Error("certificate mismatch")).chain_text(),
              "tls handshake\n\nCaused by:\n    certificate mismatch");
    EXPECT_EQ(Error("stream read: eof", Error("a", Error("b"))).chain_text(),
              "stream read: eof\n\nCaused by:\n    0: a\n    1: b");
}

}  // namespace
}  // namespace orvin
