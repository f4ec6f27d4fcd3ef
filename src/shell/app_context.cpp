/*
 * Turns the generated configuration constants into one AppContext value for the shell. The version
 * and the development URL are parsed first, so a bad constant gives an error before anything is
 * assembled. The start page and the allowed origins then depend on the build: the development
 * server in one, the embedded page in the other. Test switches are applied last, so they replace
 * the generated updater settings.
 */
#include "shell/app_context.hpp"

#include "app_config_gen.hpp"
#include "patcher/test_hooks.hpp"
#include "shell/url.hpp"
#include "window_icon_gen.hpp"

namespace tirnel::shell {

namespace {

// Tests point the updater at their loopback servers and their own key.
void apply_test_overrides(UpdaterSettings& updater) {
    if (const char* list = patcher::test_switch("TIRNEL_TEST_UPDATE_ENDPOINTS")) {
        updater.endpoints.clear();
        // Splits at commas: "a,b" gives "a" and "b". Without a comma find() returns npos, substr()
        // takes the remainder, and the empty rest ends the loop; a trailing comma therefore adds
        // no empty endpoint.
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            updater.endpoints.emplace_back(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    if (const char* key = patcher::test_switch("TIRNEL_TEST_UPDATE_PUBKEY")) updater.pubkey = key;
}

}  // namespace

patcher::Result<AppContext> build_app_context(AssetSet assets) {
    namespace g = generated;
    const auto version = parse_semver(g::k_version);
    if (!version)
        return std::unexpected(
            patcher::other_error("invalid version " + std::string(g::k_version)));
    // Parsed in builds without TIRNEL_DEV_SERVER too, so a bad URL fails there as well.
    const auto dev_url = parse_url(g::k_dev_url);
    if (!dev_url || !dev_url->has_authority) {
        return std::unexpected(
            patcher::other_error("invalid development URL " + std::string(g::k_dev_url)));
    }

    // Designated initialisers must keep the member order of AppContext. The icon span refers to
    // the generated array rather than copying it.
    AppContext context{
        .product_name = std::string(g::k_product_name),
        .identifier = std::string(g::k_identifier),
        .package = {std::string(g::k_product_name),
                    *version,
                    std::string(g::k_package_name),
                    {std::begin(g::k_authors), std::end(g::k_authors)},
                    std::string(g::k_description)},
        .windows = {std::begin(g::k_windows), std::end(g::k_windows)},
        .start_url = {},
        .app_origins = {std::string(k_app_origin)},
        .updater = {{std::begin(g::k_update_endpoints), std::end(g::k_update_endpoints)},
                    std::string(g::k_update_pubkey),
                    std::string(g::k_install_mode)},
        .assets = assets,
        .icon = {g::k_window_icon_rgba},
    };
#ifdef TIRNEL_DEV_SERVER
    context.start_url = std::string(g::k_dev_url);
    context.app_origins.push_back(origin_of(*dev_url));
#else
    const std::string_view page =
        context.windows.empty() ? "index.html" : context.windows.front().url;
    context.start_url = std::string(k_app_origin) + "/" + std::string(page);
#endif
    apply_test_overrides(context.updater);
    return context;
}

}  // namespace tirnel::shell
