// The commands and the telemetry sender against nginx over HTTPS on loopback.

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/core_fixture.hpp"
#include "support/nginx.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/sender.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

TEST(OverHttps, InstallAndStateFromNginx) {
    ServedReleases served;
    served.publish("2.0.0", {{"Kestrun.exe", "MZ https"}, {"a/b.bin", random_bytes(9000, 2)}});
    NginxServer nginx(served.dir / "www");
    Core core({nginx.https_url("/v2"), served.dir / "game", served.dir / "data"});
    auto summary = core.call("start_sync", R"({"version":"2.0.0"})");
    ASSERT_TRUE(summary.ok) << summary.value;
    EXPECT_EQ(read_file(served.dir / "game" / "a" / "b.bin"), random_bytes(9000, 2));
    auto state = core.call("get_install_state");
    EXPECT_EQ(state.value, "{\"install_dir\":" + json_text((served.dir / "game").string()) +
                               ",\"install_dir_chosen\":false,\"installed_version\":\"2.0.0\","
                               "\"pending_version\":null,\"latest\":\"2.0.0\"}");
}

TEST(OverHttps, SenderTrustsOnlyWhatTheBuildTrusts) {
    ScratchDir www;
    write_text(www / "api" / "launcher-telemetry", "static");
    NginxServer nginx(www.path());
    ScratchDir queue;
    auto queue_one = [&] {
        ASSERT_TRUE(telemetry::write_event(
            queue / "10000000-0000-4000-8000-000000000000-start.json",
            "10000000-0000-4000-8000-000000000000", telemetry::EventKind::InstallStarted));
    };
    queue_one();
    telemetry::SenderOptions options;
    options.endpoint = nginx.https_url("/api/launcher-telemetry");

    // Without the test root the handshake fails: nothing is answered.
    unsetenv("TIRNEL_TEST_CA_BUNDLE");
    auto refused = telemetry::run_send_pass(queue.path(), options);
    EXPECT_EQ(refused.outcome, telemetry::PassOutcome::Stopped);
    EXPECT_EQ(refused.posted, 0u);

    // With it the post is answered (nginx refuses a POST to a file: kept).
    setenv("TIRNEL_TEST_CA_BUNDLE", NginxServer::certificate().c_str(), 1);
    auto answered = telemetry::run_send_pass(queue.path(), options);
    unsetenv("TIRNEL_TEST_CA_BUNDLE");
    EXPECT_EQ(answered.outcome, telemetry::PassOutcome::Stopped);
    EXPECT_EQ(answered.posted, 1u);
    EXPECT_TRUE(fs::exists(queue / "10000000-0000-4000-8000-000000000000-start.json"));
}

}  // namespace
}  // namespace tirnel::test
