// Each test switch, set as a test run sets it, changes nothing in a program
// built without the test hooks.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app_config_gen.hpp"
#include "builtin_settings.hpp"
#include "patcher/test_hooks.hpp"
#include "patcher/time_scale.hpp"
#include "shell/app_context.hpp"
#include "shell/app_runner.hpp"
#include "shell/assets.hpp"
#include "support/nginx.hpp"
#include "support/scratch_dir.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/sender.hpp"

namespace tirnel::test {
namespace {

using namespace std::chrono_literals;

// The last argument 1 makes setenv replace a value that is already there. The variable stays set
// for the rest of the process, so a later test in the same run still sees it. A failed ASSERT_EQ
// leaves only this helper, not the calling test.
void set(const char* name, const std::string& value) {
    ASSERT_EQ(::setenv(name, value.c_str(), 1), 0);
}

TEST(ShippedBuild, ReadsNoTestVariable) {
    EXPECT_FALSE(patcher::test_hooks_built());
    for (const char* name :
         {"TIRNEL_TEST_TIME_SCALE", "TIRNEL_TEST_CA_BUNDLE", "TIRNEL_TEST_TELEMETRY_URL",
          "TIRNEL_TEST_UPDATE_ENDPOINTS", "TIRNEL_TEST_UPDATE_PUBKEY"}) {
        set(name, "/tmp/x");
        // Each variable holds a value at this point, so a null result cannot come from its being
        // unset.
        EXPECT_EQ(patcher::test_switch(name), nullptr) << name;
    }
}

// The variable is read on first use, so it is set before anything asks.
TEST(ShippedBuild, KeepsFullWaits) {
    set("TIRNEL_TEST_TIME_SCALE", "0.01");
    EXPECT_EQ(patcher::time_scale(), 1.0);
    // A scale of 0.01 would turn these 30 s into 300 ms.
    EXPECT_EQ(patcher::scaled(30s), 30s);
}

TEST(ShippedBuild, KeepsTheBuiltInUpdateKeyAndEndpoints) {
    set("TIRNEL_TEST_UPDATE_ENDPOINTS", "https://127.0.0.1:1/latest.json");
    set("TIRNEL_TEST_UPDATE_PUBKEY", "dW50cnVzdGVkIGtleQ==");
    // The context is built after both variables are set, so settings read while building it would
    // show up in the comparisons below.
    const auto context = shell::build_app_context(shell::embedded_assets());
    ASSERT_TRUE(context) << context.error().display();
    namespace g = shell::generated;
    // The whole list is compared, so an added, dropped or reordered endpoint fails too.
    EXPECT_EQ(context->updater.endpoints,
              std::vector<std::string>(std::begin(g::k_update_endpoints),
                                       std::end(g::k_update_endpoints)));
    EXPECT_EQ(context->updater.pubkey, g::k_update_pubkey);
}

TEST(ShippedBuild, TakesNoAutomationOption) {
    // Writable arrays, because argv holds char* and a string literal would not convert to it. The
    // count passed is 2: the closing null is not an argument.
    char program[] = "tirnel_launcher";
    char option[] = "--automation";
    char* argv[] = {program, option, nullptr};
    EXPECT_FALSE(shell::run_options_from(2, argv).automation);
}

TEST(ShippedBuild, TelemetryKeepsItsEndpointAndTrustsNoTestRoot) {
    set("TIRNEL_TEST_TELEMETRY_URL", "http://127.0.0.1:1/collect");
    EXPECT_EQ(telemetry::default_sender_options().endpoint, settings::k_telemetry_endpoint);

    ScratchDir www;
    write_text(www / "api" / "launcher-telemetry", "static");
    NginxServer nginx(www.path());
    ScratchDir queue;
    // The event has to be in the queue first: with nothing to send, zero posted events would prove
    // nothing.
    ASSERT_TRUE(telemetry::write_event(queue / "10000000-0000-4000-8000-000000000000-start.json",
                                       "10000000-0000-4000-8000-000000000000",
                                       telemetry::EventKind::InstallStarted));
    telemetry::SenderOptions options;
    // An https address makes the server's certificate matter, and that is the certificate the
    // variable set next points at.
    options.endpoint = nginx.https_url("/api/launcher-telemetry");
    set("TIRNEL_TEST_CA_BUNDLE", NginxServer::certificate().string());
    const auto pass = telemetry::run_send_pass(queue.path(), options);
    EXPECT_EQ(pass.posted, 0u);
}

}  // namespace
}  // namespace tirnel::test
