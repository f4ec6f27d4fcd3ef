// The commands and the telemetry sender against nginx over HTTPS on loopback.

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/core_fixture.hpp"
#include "support/connect_proxy.hpp"
#include "support/nginx.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/sender.hpp"

namespace tirnel::test {
namespace {

namespace fs = std::filesystem;

// Runs the ordinary install with real TLS between the client and the release files. The b.bin file
// sits in a subfolder, so URL paths and folder creation are covered too.
TEST(OverHttps, InstallAndStateFromNginx) {
    ServedReleases served;
    served.publish("2.0.0", {{"Kestrun.exe", "MZ https"}, {"a/b.bin", random_bytes(9000, 2)}});
    // The releases are built under www/v2, so serving www makes them appear at /v2, the path given
    // to the core below.
    NginxServer nginx(served.dir / "www");
    Core core({nginx.https_url("/v2"), served.dir / "game", served.dir / "data"});
    auto summary = core.call("start_sync", R"({"version":"2.0.0"})");
    ASSERT_TRUE(summary.ok) << summary.value;
    EXPECT_EQ(read_file(served.dir / "game" / "a" / "b.bin"), random_bytes(9000, 2));
    auto state = core.call("get_install_state");
    // The folder came from the configuration and not from set_install_dir, hence
    // install_dir_chosen is false although a version is installed.
    EXPECT_EQ(state.value, "{\"install_dir\":" + json_text((served.dir / "game").string()) +
                               ",\"install_dir_chosen\":false,\"installed_version\":\"2.0.0\","
                               "\"pending_version\":null,\"latest\":\"2.0.0\"}");
}

// Both passes end as Stopped and keep the event. The posted count is what tells a failed
// handshake, 0, from a request that received an answer, 1.
TEST(OverHttps, SenderTrustsOnlyWhatTheBuildTrusts) {
    ScratchDir www;
    // A plain file at the endpoint's path gives nginx something to find there, so its answer is
    // about the method and not about a missing page.
    write_text(www / "api" / "launcher-telemetry", "static");
    NginxServer nginx(www.path());
    ScratchDir queue;
    // A void lambda, because ASSERT_TRUE returns from the function around it; a failure here
    // leaves only the lambda.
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
    // Removed before the checks, so the test root doesn't stay in the environment for later tests
    // in this process.
    unsetenv("TIRNEL_TEST_CA_BUNDLE");
    EXPECT_EQ(answered.outcome, telemetry::PassOutcome::Stopped);
    EXPECT_EQ(answered.posted, 1u);
    EXPECT_TRUE(fs::exists(queue / "10000000-0000-4000-8000-000000000000-start.json"));
}

// Both clients through an HTTPS proxy: the sender must act on the endpoint's
// status, not on the proxy's answer to CONNECT.
TEST(OverHttps, PatchFetchAndTelemetryGoThroughAnHttpsProxy) {
    ServedReleases served;
    served.publish("1.0.0", {{"Kestrun.exe", "MZ"}});
    HttpServer endpoint;
    endpoint.script("/api/launcher-telemetry", Response{204, ""});
    // Requests under /api/ are passed on to the plain endpoint, so its 204 reaches the sender
    // through nginx and the tunnel.
    NginxServer nginx(served.dir / "www", "/api/", endpoint.url());
    Core core({nginx.https_url("/v2"), served.dir / "game", served.dir / "data"});
    ConnectProxy proxy;
    const fs::path event = served.dir / "queue" / "10000000-0000-4000-8000-000000000000-start.json";
    fs::create_directories(event.parent_path());
    ASSERT_TRUE(telemetry::write_event(event, "10000000-0000-4000-8000-000000000000",
                                       telemetry::EventKind::InstallStarted));
    telemetry::SenderOptions options;
    options.endpoint = nginx.https_url("/api/launcher-telemetry");

    // The fixtures exempt loopback from proxies; this test wants the proxy.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    setenv("https_proxy", proxy.url().c_str(), 1);
    setenv("TIRNEL_TEST_CA_BUNDLE", NginxServer::certificate().c_str(), 1);
    auto state = core.call("get_install_state");
    auto pass = telemetry::run_send_pass(event.parent_path(), options);
    unsetenv("TIRNEL_TEST_CA_BUNDLE");
    // Puts the exemption back so that later tests reach their loopback servers directly.
    bypass_proxies_for_loopback();

    EXPECT_NE(state.value.find("\"latest\":\"1.0.0\""), std::string::npos) << state.value;
    // Unlike the kept event in the test above, a 204 from the endpoint finishes the event and its
    // file is deleted.
    EXPECT_EQ(pass.outcome, telemetry::PassOutcome::Finished);
    EXPECT_EQ(pass.finished, 1u);
    EXPECT_FALSE(fs::exists(event));
    EXPECT_EQ(endpoint.requests("/api/launcher-telemetry").size(), 1u);
    // CONNECT names only host and port, so the scheme is stripped before comparing.
    const std::string tunnel_target = nginx.https_url().substr(std::string("https://").size());
    // One tunnel for the patch fetch and one for the telemetry post, both to the same nginx.
    EXPECT_EQ(proxy.targets(), (std::vector<std::string>{tunnel_target, tunnel_target}));
}

}  // namespace
}  // namespace tirnel::test
