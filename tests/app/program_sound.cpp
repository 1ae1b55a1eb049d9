/*
 * Builds the whole two-sided setup before each test and waits for every stage before the next. The
 * sinks must exist before they are listed, and the server must run before its port is handed to
 * the program. A failed ASSERT ends SetUp there, so the later optionals stay empty and gtest does
 * not run the test body.
 */
#include "app/program_sound.hpp"

#include "support/wait_until.hpp"

namespace orvin::test {

void ProgramSound::SetUp() {
    if (!certificate) GTEST_SKIP() << "ORVIN_PROGRAM_SERVER_CERT names no certificate the program is pinned to";
    pulse.emplace(std::vector<std::string>{"Bridge Speakers", "Bridge Mic Feed", "Program Speakers", "Program Mic Feed"});
    // Recording from the monitor of sink 1 yields whatever a test plays into that sink.
    ASSERT_TRUE(pulse->pactl("set-default-source sink1.monitor"));
    context = *voice::AudioContext::create("orvin-test");
    sinks = *context->devices(voice::DeviceKind::output);
    monitors = *context->devices(voice::DeviceKind::input);
    MurmurOptions options;
    options.certificate = CertificateFiles{*certificate / "cert.pem", *certificate / "key.pem"};
    murmur.emplace(options);
    murmur->start();

    program.emplace(std::vector<std::string>{"--port", std::to_string(port), "--mumble-username", "program",
                                             "--mumble-host", "127.0.0.1", "--mumble-port",
                                             std::to_string(murmur->port())});
    ASSERT_TRUE(program->wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << program->out();
    api.emplace(port);
    ASSERT_TRUE(eventually([&] { return get_json(*api, "/audio/diag")["mumble_connected"] == true; }, patience))
        << program->out() << program->err();
    // Retried until the program accepts the choice; the output device after it gets a single try.
    ASSERT_TRUE(eventually([&] { return select_device(*api, "input", "Program Mic Feed"); }, patience))
        << api->get("/audio/devices").body;
    ASSERT_TRUE(select_device(*api, "output", "Program Speakers")) << api->get("/audio/diag").body;
    api->post_json("/audio/settings", R"({"mute_input":false,"output_gate_open":true})");
    bridge.emplace("bridge", *murmur);
    bridge->client.post_json("/audio/settings", R"({"output_gate_open":true})");
}

}  // namespace orvin::test
