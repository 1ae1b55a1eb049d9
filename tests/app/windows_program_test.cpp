// What only the Windows program under Wine shows (each skips for the Linux program): its --help
// byte for byte as the Linux program prints it (ORVIN_LINUX_PROGRAM: a Linux build of the same
// default host), the Mumble Link and overlay blocks as a Windows Mumble client and overlay read
// them (ORVIN_WINDOWS_LINK_PEER: tests/win32/link_peer.cpp cross-built), its preferences
// under a user folder named outside the ANSI code page, and the HRTF set it looks for beside its
// .exe.
#include "app/bridge_process.hpp"
#include "support/wait_until.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// Wine's first start of a prefix takes seconds.
constexpr auto wine_start = 30s;

// The file named by the variable when the Windows program is under test and it is set.
std::optional<std::string> windows_companion(const char* variable) {
    if (!program_under_test().windows) return std::nullopt;
    return environment_value(variable);
}

TEST(WindowsProgram, HelpIsTheLinuxProgramsUtf8Intact) {
    const auto linux_program = windows_companion("ORVIN_LINUX_PROGRAM");
    if (!linux_program) GTEST_SKIP() << "the Windows program and ORVIN_LINUX_PROGRAM are needed";
    const std::filesystem::path linux_help = sandbox_appdata() + "/linux-help.out";
    ChildProcess reference({*linux_program, "--help"}, {}, linux_help);
    ASSERT_TRUE(eventually([&] { return reference.exit_status().has_value(); })) << "the Linux program did not end";
    ASSERT_EQ(reference.exit_status(), 0);
    BridgeProcess help({"--help"});
    ASSERT_EQ(help.wait_exit(), 0);
    EXPECT_EQ(help.out(), file_text(linux_help));
}

TEST(WindowsProgram, SharedBlocksAsAWindowsMumbleClientAndOverlayReadThem) {
    const auto peer_program = windows_companion("ORVIN_WINDOWS_LINK_PEER");
    if (!peer_program) GTEST_SKIP() << "the Windows program and ORVIN_WINDOWS_LINK_PEER are needed";
    // The peer creates the Link block before the bridge starts, as a Mumble client does, then
    // checks what the bridge writes while the game reports a position and a talking form id.
    const std::filesystem::path peer_log = sandbox_appdata() + "/link-peer.out";
    ChildProcess peer({"/usr/lib/wine/wine64", *peer_program, "700", "-1400", "35", "Riverwood", "4242"}, {}, peer_log);
    ASSERT_TRUE(eventually([&] { return file_text(peer_log).find("link block ready") != std::string::npos; }, wine_start))
        << file_text(peer_log);
    const std::uint16_t port = free_port();
    BridgeProcess bridge({"--port", std::to_string(port)});
    ASSERT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << bridge.out();
    HttpClient game(port);
    // The peer reads for up to 30 s and ends once it has seen everything.
    EXPECT_TRUE(eventually([&] {
        game.post_json("/pos", R"({"x":700,"y":-1400,"z":35,"yaw":0,"cell_id":"Riverwood"})");
        game.post_json("/talking", R"({"formids":[4242]})");
        std::this_thread::sleep_for(80ms);
        return !peer.running();
    }, 40s));
    EXPECT_EQ(peer.exit_status(), 0) << file_text(peer_log);
}

TEST(WindowsProgram, KeepsPreferencesUnderAUserFolderOutsideTheAnsiCodePage) {
    if (!program_under_test().windows) GTEST_SKIP() << "the Windows program is needed";
    // A prefix of its own for such a user (made at its first start), beside the suite's; Wine
    // names the profile folder after USER.
    const std::string user = "Łukasz-Наташа";
    const auto suite_prefix = environment_value("WINEPREFIX");
    ASSERT_TRUE(suite_prefix) << "WINEPREFIX names the suite's prefix";
    const std::string prefix = *suite_prefix + "-user";
    const std::filesystem::path folder = wine_preferences_folder(prefix, user);
    std::filesystem::remove(folder / "voice.json");

    // A user name makes the bridge take its client certificate at start; no server answers.
    const std::uint16_t port = free_port();
    BridgeProcess bridge({"--port", std::to_string(port), "--mumble-username", "prefs-check", "--mumble-port",
                          std::to_string(free_port())},
                         {{"WINEPREFIX", prefix}, {"USER", user}});
    ASSERT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << bridge.out();
    HttpClient api(port);
    EXPECT_EQ(api.post_json("/audio/position-source", R"({"source":"game"})").status, 200u);
    EXPECT_EQ(api.post_json("/audio/save", "{}").status, 200u);
    EXPECT_TRUE(std::filesystem::exists(folder / "voice.json")) << bridge.out();
    EXPECT_NE(file_text(folder / "voice.json").find(R"("position_source": "game")"), std::string::npos)
        << file_text(folder / "voice.json");
    EXPECT_TRUE(eventually([&] { return holds_client_certificate(folder / "voice-cert.pem"); })) << bridge.out();
}

// The program reads the set beside its .exe wherever the player unpacked the zip, in a folder
// named outside the ANSI code page too; moved away from the set, it says which file it looked
// for and keeps the stereo pan.
TEST(WindowsProgram, ReadsTheSetBesideItsExeAndSaysWhereItLookedWhenItIsNot) {
    if (!program_under_test().windows) GTEST_SKIP() << "the Windows program is needed";
    const std::filesystem::path exe = program_under_test().command.back();
    const struct {
        std::string folder;
        bool with_set;
    } cases[] = {{"exe-alone", false}, {"Łukasz-Наташа", true}};
    for (const auto& [name, with_set] : cases) {
        const std::filesystem::path folder =
            std::filesystem::path(sandbox_appdata()) / std::filesystem::path(std::u8string(name.begin(), name.end()));
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(exe, folder / exe.filename(), std::filesystem::copy_options::overwrite_existing);
        const std::filesystem::path set = folder / "MIT_KEMAR_normal_pinna.sofa";
        if (with_set) {
            std::filesystem::copy_file(exe.parent_path() / set.filename(), set,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        const std::uint16_t port = free_port();
        const std::filesystem::path log = folder.string() + ".out";
        ChildProcess program(
            {"/usr/lib/wine/wine64", (folder / exe.filename()).string(), "--port", std::to_string(port)}, {}, log);
        ASSERT_TRUE(eventually([&] { return file_text(log).find("listening on") != std::string::npos; }, wine_start))
            << file_text(log);
        HttpClient api(port);
        EXPECT_EQ(api.post_json("/audio/spatial", R"({"mode":"binaural"})").body, R"({"mode":"binaural"})") << name;
        // Wine shows the Linux folders as drive Z:.
        std::string looked_for = "Z:" + set.string();
        std::replace(looked_for.begin(), looked_for.end(), '/', '\\');
        const nlohmann::json expected =
            with_set ? nlohmann::json()
                     : nlohmann::json("HRTF set missing or unreadable: " + looked_for + ": No such file or directory");
        EXPECT_EQ(get_json(api, "/audio/diag")["binaural_error"], expected) << name;
    }
}

}  // namespace
}  // namespace orvin::test
