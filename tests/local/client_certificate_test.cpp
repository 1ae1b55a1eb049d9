// The client certificate beside voice.json: made once and kept, its key readable by the user
// only, and a missing or broken file replaced with a warning.
#include "local/client_certificate.hpp"
#include "platform/files.hpp"
#include "support/log_capture.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvin::test {
namespace {
namespace fs = std::filesystem;

// Checks that a client identity, a private key with its certificate, survives the trip through
// text and through a file on disk. The fixture names its path after the running test, so tests do
// not share a file, and its write and read go around the loader: a test can plant broken text and
// compare the stored bytes with the identity returned. The SHA-1 hash tells whether an identity
// was kept or made anew.
class ClientCertificateFile : public testing::Test {
protected:
    fs::path file = fs::path(sandbox_appdata()) / "certificate-tests" /
                    testing::UnitTest::GetInstance()->current_test_info()->name() / "voice-cert.pem";

    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    // A file that cannot be read gives the same empty string as an empty one.
    std::string read() { return platform::read_whole_file(file).value_or(""); }
};

TEST(ClientIdentity, TextHoldsTheKeyAndTheCertificateThatBelongTogether) {
    const auto made = local::make_client_identity();
    ASSERT_TRUE(made) << made.error().message();
    // SHA-1 gives 20 bytes, so 40 hex digits.
    EXPECT_EQ(made->sha1_hex.size(), 40u);
    const std::string text = local::identity_to_text(*made);
    const auto read = local::identity_from_text(text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, *made);

    const auto other = local::make_client_identity();
    ASSERT_TRUE(other);
    EXPECT_NE(other->sha1_hex, made->sha1_hex);
    // Another identity's key with this certificate is no identity at all.
    EXPECT_FALSE(local::identity_from_text(other->private_key_pem + made->certificate_pem));
    EXPECT_FALSE(local::identity_from_text(made->certificate_pem));
    EXPECT_FALSE(local::identity_from_text(""));
}

TEST_F(ClientCertificateFile, IsMadeAtTheFirstStartAndKept) {
    LogCapture logs;
    const auto first = local::load_or_create_client_identity(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(logs.count("[persist] no client certificate in"), 1u);
    EXPECT_EQ(read(), local::identity_to_text(*first));
#ifndef _WIN32
    // Nobody but the user may read the key, from the moment the file exists.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    const auto again = local::load_or_create_client_identity(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sha1_hex, first->sha1_hex);
    // The same capture still runs, so a count still at 1 means the second load logged no new
    // creation.
    EXPECT_EQ(logs.count("[persist] no client certificate in"), 1u);
    EXPECT_EQ(logs.count("is broken"), 0u);
}

TEST_F(ClientCertificateFile, ABrokenFileIsReplacedWithAWarning) {
    const auto kept = local::load_or_create_client_identity(file);
    ASSERT_TRUE(kept);
    const auto stranger = local::make_client_identity();
    ASSERT_TRUE(stranger);
    // Built before the loop overwrites the file, so both reads here still see the text of the kept
    // identity.
    const std::string broken[] = {
        "not a certificate",
        read().substr(0, read().size() / 2),                         // cut short
        stranger->private_key_pem + kept->certificate_pem,           // a key of another
    };
    std::string last_hash = kept->sha1_hex;
    for (const std::string& text : broken) {
        // A fresh capture each round keeps the expected count at 1 instead of adding up over the
        // three texts.
        LogCapture logs;
        write(text);
        const auto replaced = local::load_or_create_client_identity(file);
        ASSERT_TRUE(replaced);
        EXPECT_NE(replaced->sha1_hex, last_hash);
        EXPECT_EQ(logs.count("is broken"), 1u) << text;
        EXPECT_EQ(read(), local::identity_to_text(*replaced));
        // The next round must differ from the identity just made, not only from the first one.
        last_hash = replaced->sha1_hex;
    }
}

}  // namespace
}  // namespace orvin::test
