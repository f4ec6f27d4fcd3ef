// No document in the window gets a native prompt. WebKit says which frame
// asks only for some of these requests, and the launcher's own page asks for
// none of them: so every request is refused, whichever frame makes it.

#include "shell/gtk/gtk_prompts.hpp"

#include <libsoup/soup.h>

#include <string_view>

namespace tirnel::shell::gtk {

namespace {

// Answered with no credential, so the frame gets the site's own answer to an
// unauthenticated request (its 401 page); a cancelled request would leave
// the frame loading for good.
gboolean authenticate_cb(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
}

gboolean permission_request_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean file_chooser_cb(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

gboolean color_chooser_cb(WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
    webkit_color_chooser_request_cancel(request);
    return TRUE;
}

// Answered at once, as if the player had dismissed it: an alert returns, a
// confirm is false, a prompt gets no text. A page about to be left is let
// go, so no frame can hold the window on a page.
gboolean script_dialog_cb(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    return TRUE;
}

gboolean print_cb(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    return TRUE;
}

// Every other way to a download (a download link, a blob) ends here, before
// the download has a destination.
void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

}  // namespace

void refuse_web_prompts(WebKitWebView* view) {
    g_signal_connect(view, "authenticate", G_CALLBACK(authenticate_cb), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(permission_request_cb), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(file_chooser_cb), nullptr);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(color_chooser_cb), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog_cb), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(print_cb), nullptr);
    // Downloads are the context's, shared by every view: connected once.
    WebKitWebContext* context = webkit_web_view_get_context(view);
    const auto connected =
        g_signal_handler_find(context, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                              reinterpret_cast<gpointer>(download_started_cb), nullptr);
    if (connected == 0)
        g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), nullptr);
}

bool refuse_download_response(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    const bool attachment =
        headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
        std::string_view(disposition) == "attachment";
    g_free(disposition);
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision))
        return false;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
}

}  // namespace tirnel::shell::gtk
