/*
 * Checks the text made from an error with its causes, and from an arbitrary exception pointer.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvin {
namespace {

TEST(Error, ChainLayout) {
    EXPECT_EQ(Error("connect x").chain_text(), "connect x");
    EXPECT_EQ(Error("tls handshake", Error("certificate mismatch")).chain_text(),
              "tls handshake\n\nCaused by:\n    certificate mismatch");
    // With two or more causes each gets an index from 0, outermost first; a lone cause has none.
    EXPECT_EQ(Error("stream read: eof", Error("a", Error("b"))).chain_text(),
              "stream read: eof\n\nCaused by:\n    0: a\n    1: b");
}

TEST(Error, ExceptionText) {
    EXPECT_EQ(exception_text(std::make_exception_ptr(std::runtime_error("device gone"))), "device gone");
    // An int has no what() to read, hence the fixed text.
    EXPECT_EQ(exception_text(std::make_exception_ptr(42)), "an exception of an unknown type");
}

}  // namespace
}  // namespace orvin
