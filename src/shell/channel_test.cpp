/*
 * Checks the channel's text forms, its origin rules and the permission table behind the plugin
 * commands. The functions under test get everything as arguments, so no window or web view is
 * needed. Most tests run a table of inputs with expected results through one loop and print the
 * case's name or input on failure, so a new rule usually needs just a new row.
 */
#include "shell/channel.hpp"

#include <gtest/gtest.h>

#include "shell/acl.hpp"

namespace tirnel::shell {
namespace {

TEST(ParseCall, KeepsArgumentsRaw) {
    // The members stand in another order than in Call, and blanks surround the body and the args
    // value. The expected args text has lost the outer blanks but is otherwise unchanged, down to
    // the order of its keys.
    const auto call = parse_call(
        R"( {"cmd":"start_sync","id":7,"args": {"version":"1.1.0","forceVerify":false} } )");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->cmd, "start_sync");
    EXPECT_EQ(call->args_json, R"({"version":"1.1.0","forceVerify":false})");
    // Without args the default of Call stays, so a command can count on getting an object.
    EXPECT_EQ(parse_call(R"({"id":1,"cmd":"cancel_sync"})")->args_json, "{}");
}

TEST(ParseCall, RefusesMalformedCalls) {
    // One broken rule per body: no text, a cut-off object, a negative id, a missing cmd, args that
    // is an array, a repeated member, and text after the end.
    const char* bad[] = {
        "",
        R"({"id":1,"cmd":)",
        R"({"id":-1,"cmd":"x"})",
        R"({"id":1})",
        R"({"id":1,"cmd":"x","args":[1]})",
        R"({"id":1,"cmd":"x","cmd":"y"})",
        R"({"id":1,"cmd":"x"} trailing)",
    };
    for (const char* body : bad) {
        const auto call = parse_call(body);
        ASSERT_FALSE(call) << body;
        // Just the prefix is compared, as the rest is the JSON reader's own wording.
        EXPECT_TRUE(call.error().starts_with("invalid call: ")) << call.error();
    }
}

TEST(Answers, JsonForms) {
    EXPECT_EQ(answer_json(7, true, "null"), R"({"id":7,"ok":true,"value":null})");
    // An unreadable call has no id to answer to, so id becomes null; json_string escapes the inner
    // quotes.
    EXPECT_EQ(answer_json(std::nullopt, false, json_string("bad \"x\"")),
              R"({"id":null,"ok":false,"value":"bad \"x\""})");
    // The message goes in as an object, not as a quoted string.
    EXPECT_EQ(deliver_script(3, "{}"),
              R"(window.__TIRNEL__&&window.__TIRNEL__.deliver({"channel":3,"message":{}});)");
}

TEST(CallSource, OnlyTheAppsOwnTopFrame) {
    const std::vector<std::string> origins = {"tirnel://tirnel.localhost"};
    const std::string page = "tirnel://tirnel.localhost/index.html";
    // Each source lists window label, top frame URL, Origin, Referer and whether the call header
    // was sent; {} means an absent header. The first and fourth rows differ in the last value
    // alone, which shows that the right page is not enough without the call header.
    const struct {
        const char* name;
        CallSource source;
        bool allowed;
    } cases[] = {
        {"own page", {"main", page, std::nullopt, page, true}, true},
        {"own page, no referer", {"main", page, std::nullopt, {}, true}, true},
        {"own origin header", {"main", page, "tirnel://tirnel.localhost", {}, true}, true},
        {"own page without the call header", {"main", page, std::nullopt, page, false}, false},
        // A Blob's type arrives as any type; without CORS the call header never does.
        {"frame without cors, no referer", {"main", page, std::nullopt, {}, false}, false},
        {"frame without cors",
         {"main", page, std::nullopt, "http://127.0.0.1:8080/f", false},
         false},
        {"other window", {"other", page, std::nullopt, {}, true}, false},
        {"navigated away", {"main", "http://127.0.0.1:8080/x", std::nullopt, {}, true}, false},
        {"frame with cors", {"main", page, "http://127.0.0.1:8080", {}, true}, false},
        {"opaque frame", {"main", page, "null", {}, true}, false},
        {"foreign referer", {"main", page, std::nullopt, "https://site.test/", true}, false},
        {"no page", {"main", "", std::nullopt, {}, true}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_source_allowed(c.source, origins), c.allowed) << c.name;
}

TEST(SchemeRoute, OnlyItsOwnHostAndOrigin) {
    const std::vector<std::string> origins = {"tirnel://tirnel.localhost"};
    const std::string_view own = "tirnel://tirnel.localhost";
    // The table's requests hold views into this string, so it has to outlive them.
    const std::string page = "tirnel://tirnel.localhost/index.html";
    const std::string_view other = "https://site.test";
    using enum SchemeRoute;
    // Each request lists URL, Origin, Referer and call header size; values left out mean no header
    // and size 0. The two rows around k_call_header_limit pin the boundary: the limit itself is a
    // call, one byte more is too_large.
    const struct {
        const char* name;
        SchemeRequest request;
        SchemeRoute route;
    } cases[] = {
        // As the own page loads: the page itself, then its module script and
        // style sheet with the page's Origin, its calls with its Referer.
        {"page", {page}, asset},
        {"module script", {"tirnel://tirnel.localhost/assets/index.js", own}, asset},
        {"call", {"tirnel://tirnel.localhost/ipc", {}, page, 40}, call},
        {"call with a query", {"tirnel://tirnel.localhost/ipc?x=1", {}, page, 40}, call},
        {"longest call header",
         {"tirnel://tirnel.localhost/ipc", {}, page, k_call_header_limit},
         call},
        {"call header too long",
         {"tirnel://tirnel.localhost/ipc", {}, page, k_call_header_limit + 1},
         too_large},
        {"another host", {"tirnel://evil.test/index.html"}, forbidden},
        {"another port", {"tirnel://tirnel.localhost:8080/index.html"}, forbidden},
        {"no host", {"tirnel:index.html"}, forbidden},
        {"asset for another origin", {page, other, "https://site.test/news"}, forbidden},
        {"asset with another referer", {page, {}, "https://site.test/news"}, forbidden},
        {"asset for an opaque origin", {page, "null"}, forbidden},
        {"asset for a blank frame", {page, {}, "about:blank"}, forbidden},
        {"call from another origin", {"tirnel://tirnel.localhost/ipc", other, {}, 40}, forbidden},
        // Refused for where it comes from before its size is looked at.
        {"long call from another origin",
         {"tirnel://tirnel.localhost/ipc", other, {}, k_call_header_limit + 1},
         forbidden},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_scheme_request(c.request, own, origins), c.route) << c.name;
}

TEST(PermissionSet, Grants) {
    // Grants go by command, not by plugin: process|restart passes while process|exit does not. The
    // last two rows lack a command or a plugin name; split_plugin_command gives both an empty
    // command, which is refused.
    const struct {
        const char* cmd;
        bool granted;
    } cases[] = {
        {"get_install_state", true},
        {"anything_else", true},  // the launcher's dispatcher refuses unknown names
        {"plugin:event|listen", true},
        {"plugin:resources|close", true},
        {"plugin:dialog|open", true},
        {"plugin:opener|open_url", true},
        {"plugin:process|restart", true},
        {"plugin:updater|check", true},
        {"plugin:updater|download_and_install", true},
        {"plugin:window|is_maximized", true},
        {"plugin:process|exit", false},
        {"plugin:window|close", false},
        {"plugin:window|set_size", false},
        {"plugin:window|set_title", false},
        {"plugin:shell|execute", false},
        {"plugin:fs|read_file", false},
        {"plugin:dialog", false},
        {"plugin:|open", false},
    };
    for (const auto& c : cases) EXPECT_EQ(command_granted(c.cmd), c.granted) << c.cmd;
    EXPECT_EQ(acl_refusal("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
}

TEST(PermissionSet, OpenerScope) {
    for (const char* url :
         {"https://x.test/", "http://x.test", "mailto:a@b.test", "tel:+123", "HTTPS://X.TEST/"}) {
        EXPECT_TRUE(url_in_open_scope(url)) << url;
    }
    // https:/x fails for want of its second slash, and the empty text is shorter than every
    // pattern.
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.test/", "https:/x", "", "/tmp"}) {
        EXPECT_FALSE(url_in_open_scope(url)) << url;
    }
    EXPECT_EQ(open_scope_refusal("file:///x", std::nullopt), "Not allowed to open url file:///x");
    // This URL is in scope, yet the text is still built: the function words a refusal and does not
    // decide one.
    EXPECT_EQ(open_scope_refusal("https://x/", "sh"), "Not allowed to open url https://x/ with sh");
}

}  // namespace
}  // namespace tirnel::shell
