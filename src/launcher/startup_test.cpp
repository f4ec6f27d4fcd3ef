/*
 * Checks how start-up turns an injected environment and a few files on disk into a StartupState,
 * and that the AppState made from it carries the same values. Most tests build a StartupEnv over a
 * scratch folder and so never touch the real one; the exception sets the process variable to check
 * its decoding. The table-driven tests make a new fixture for each case, so no file written by one
 * case is seen by the next.
 */
#include "launcher/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scratch_dir.hpp"

namespace tirnel::launcher {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_text;

constexpr std::string_view k_base = "https://patch.example.invalid/v2";

// The environment names folders inside the scratch folder. Roaming and cwd differ, so a test can
// tell from data_dir which of them was used.
struct StartupFixture {
    ScratchDir dir;
    StartupEnv env() const {
        StartupEnv e;
        e.roaming = dir / "roaming";
        e.cwd = dir / "cwd";
        e.default_install_dir = dir / "TirnelV2";
        e.builtin_patch_base = std::string(k_base);
        return e;
    }
    // Spelled out here and not taken from startup_data_dir, so a change to the folder layout fails
    // the tests.
    fs::path data_dir() const { return dir / "roaming" / "Tirnel" / "launcher-v2"; }
};

// No launcher.json is written here, so the override alone decides each result. For example, the
// base plus "///" loses three slashes, equals the base again and keeps telemetry on, while "///"
// shrinks to an empty URL, which differs from the base and turns it off.
TEST(StartupState, PatchUrlOverrideAndTelemetryDecision) {
    struct Case {
        const char* name;
        std::optional<std::string> override_value;
        std::string patch_url;
        bool telemetry;
    };
    const std::string base(k_base);
    const Case cases[] = {
        {"absent", std::nullopt, base, true},
        {"default with trailing slashes", base + "///", base, true},
        {"empty counts", std::string(), "", false},
        {"only slashes", std::string("///"), "", false},
        {"not unicode counts as absent", std::string("http://127.0.0.1/\xff"), base, true},
        {"another server", std::string("http://127.0.0.1:8080/v2/"), "http://127.0.0.1:8080/v2",
         false},
        {"differs in case", std::string("https://PATCH.example.invalid/v2"),
         "https://PATCH.example.invalid/v2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupFixture f;
        auto env = f.env();
        env.patch_url_override = c.override_value;
        auto state = load_startup_state(env);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->patch_url, c.patch_url);
        EXPECT_EQ(state->telemetry_dir.has_value(), c.telemetry);
        if (c.telemetry) {
            EXPECT_EQ(*state->telemetry_dir, f.data_dir() / "telemetry");
        }
    }
}

TEST(StartupState, PatchUrlFromTheEnvironmentAsUtf8) {
    // Windows keeps the narrow environment in the ANSI code page; the override
    // must come out as the same UTF-8 text on both.
    const std::string url = "https://p\xC3\xA4tch.example.invalid/v2";
#ifdef _WIN32
    // Set through the wide call, so the value does not depend on the code page; U+00E4 must come
    // back as the two bytes C3 A4 held in url.
    ASSERT_EQ(_wputenv_s(L"TIRNEL_PATCH_URL", L"https://p\u00E4tch.example.invalid/v2"), 0);
    const auto env = current_startup_env();
    _wputenv_s(L"TIRNEL_PATCH_URL", L"");
#else
    ASSERT_EQ(setenv("TIRNEL_PATCH_URL", url.c_str(), 1), 0);
    const auto env = current_startup_env();
    // Removed before the check below, so the variable is gone for later tests even when the
    // comparison fails.
    unsetenv("TIRNEL_PATCH_URL");
#endif
    EXPECT_EQ(env.patch_url_override, url);
}

TEST(StartupState, DataFolderFallsBackToCwdAndFailsWithoutEither) {
    StartupFixture f;
    auto env = f.env();
    env.roaming.reset();
    auto state = load_startup_state(env);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->data_dir, f.dir / "cwd" / "Tirnel" / "launcher-v2");
    EXPECT_FALSE(fs::exists(state->data_dir));  // not created at start-up

    // Roaming was already reset above, so now neither folder is known.
    env.cwd.reset();
    auto none = load_startup_state(env);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "cwd");
}

// Separates two questions: which folder is used needs a launcher.json that parses, while
// known_install needs only that a file exists. A damaged launcher.json therefore gives the default
// folder and still counts as a known install.
TEST(StartupState, StoredInstallFolderAndKnownInstall) {
    struct Case {
        const char* name;
        std::optional<std::string> launcher_json;
        bool local_manifest;
        std::optional<fs::path> install_dir;  // none: the default
        bool known;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, std::nullopt, false},
        {"stored folder", R"({"install_dir":"/games/t","graphics_profile":null})", false,
         fs::path("/games/t"), true},
        {"relative folder used unchanged", R"({"install_dir":"rel/dir"})", false,
         fs::path("rel/dir"), true},
        {"unknown profile voids the file",
         R"({"install_dir":"/games/t","graphics_profile":"epic"})", false, std::nullopt, true},
        {"damaged file counts as absent", "{\"install_dir\":", false, std::nullopt, true},
        {"local manifest only", std::nullopt, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupFixture f;
        if (c.launcher_json) write_text(f.data_dir() / "launcher.json", *c.launcher_json);
        // Placed under the default folder, since that is where the manifest is looked for when no
        // folder is stored. Its text is not a manifest at all: existence is enough.
        if (c.local_manifest)
            write_text(f.dir / "TirnelV2" / ".tirnel-update" / "local-manifest.json", "not read");
        auto state = load_startup_state(f.env());
        ASSERT_TRUE(state);
        EXPECT_EQ(state->install_dir, c.install_dir.value_or(f.dir / "TirnelV2"));
        EXPECT_EQ(state->known_install, c.known);
    }
}

TEST(StartupState, AppStateStartsIdle) {
    StartupFixture f;
    auto startup = load_startup_state(f.env());
    ASSERT_TRUE(startup);
    auto state = make_app_state(*startup);
    EXPECT_EQ(state->sync_runs.active(), 0u);
    EXPECT_EQ(state->telemetry_dir, startup->telemetry_dir);
    // The snapshot is compared field by field, which would reveal two folders passed to
    // LauncherConfig in the wrong order.
    auto snapshot = config_snapshot(*state);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->patch_url, startup->patch_url);
    EXPECT_EQ(snapshot->install_dir, startup->install_dir);
    EXPECT_EQ(snapshot->data_dir, startup->data_dir);
}

}  // namespace
}  // namespace tirnel::launcher
