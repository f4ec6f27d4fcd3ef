// The app's own scheme: the embedded page, and the page's calls (POST /ipc).

#include <libsoup/soup.h>

#include <optional>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/channel.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace tirnel::shell::gtk {

namespace {

// A request header's value; none when the request has no such header.
std::optional<std::string_view> header_of(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// Only the development server's page calls across origins; it needs to be
// told so, both for the preflight of the call header and to read the answer.
std::string cross_origin_allowed(const std::optional<std::string_view>& origin,
                                 const std::vector<std::string>& app_origins) {
#ifdef TIRNEL_DEV_SERVER
    if (origin) {
        for (const auto& own : app_origins) {
            if (own == *origin) return own;
        }
    }
#else
    (void)origin;
    (void)app_origins;
#endif
    return {};
}

// The request's path and query below the scheme's host.
std::string request_path(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto authority = uri.find("://");
    if (authority == std::string::npos) return "/";
    const auto path = uri.find_first_of("/?#", authority + 3);
    return path == std::string::npos ? "/" : uri.substr(path);
}

}  // namespace

void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type,
             std::string body, std::string_view allow_origin) {
    auto* kept = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        kept->data(), kept->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers given here are all the page sees: the type goes in again.
    soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!allow_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                    std::string(allow_origin).c_str());
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", k_call_header);
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request) {
    const auto& origins = m_shell->context().app_origins;
    const auto origin = header_of(request, "Origin");
    const auto call = header_of(request, k_call_header);
    const SchemeRequest head{webkit_uri_scheme_request_get_uri(request), origin,
                             header_of(request, "Referer"), call ? call->size() : 0};
    switch (route_scheme_request(head, k_app_origin, origins)) {
        case SchemeRoute::forbidden:
            return respond(request, 403, "text/plain", "forbidden");
        case SchemeRoute::too_large:
            // Measured, never copied or read.
            return respond(request, 413, "application/json",
                           answer_json(std::nullopt, false, json_string("call too large")),
                           cross_origin_allowed(origin, origins));
        case SchemeRoute::call:
            return serve_call(request, head, call);
        case SchemeRoute::asset:
            return serve_asset(request, request_path(request));
    }
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request, std::string_view path) {
    auto asset = m_shell->context().assets.resolve(path);
    if (!asset) return respond(request, 404, "text/plain", "not found");
    respond(request, 200, asset->content_type, std::move(asset->bytes));
}

void GtkBackend::serve_call(WebKitURISchemeRequest* request, const SchemeRequest& head,
                            std::optional<std::string_view> call) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const auto origin = head.origin_header;
    const std::string allow = cross_origin_allowed(origin, m_shell->context().app_origins);
    const std::string_view verb = method ? method : "";
    if (verb == "OPTIONS") {
        if (allow.empty()) return respond(request, 403, "text/plain", "forbidden");
        return respond(request, 204, "text/plain", "", allow);
    }
    if (verb != "POST") {
        return respond(request, 405, "application/json",
                       R"({"id":null,"ok":false,"value":"calls are POST"})");
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    Window* window = view ? window_of(view) : nullptr;
    CallSource source;
    if (window) source.window_label = window->label;
    if (view) {
        const char* top = webkit_web_view_get_uri(view);
        source.top_frame_url = top ? top : "";
    }
    source.origin_header = origin;
    source.referer = head.referer;
    source.call_header = call.has_value();
    // The call travels in its header, and no request's body is ever asked
    // for: this web engine ends the process when asked for a Blob body, and
    // any script of the app's origin can send one with the header.
    if (!call_source_allowed(source, m_shell->context().app_origins))
        return respond(request, 403, "text/plain", "forbidden");

    g_object_ref(request);
    m_shell->handle_call(source, *call, [request, allow](int status, std::string answer) {
        respond(request, status, "application/json", std::move(answer), allow);
        g_object_unref(request);
    });
}

}  // namespace tirnel::shell::gtk
