#pragma once
// Native prompts that web content may ask the web view for (internal).

#include <webkit2/webkit2.h>

namespace tirnel::shell::gtk {

// Refuses, without showing anything, every prompt that a document in view
// asks for: sign-ins get no credential, permissions are denied, downloads cancelled,
// and file and colour choosers, script dialogs and printing refused. The
// shell's own dialogs (the folder chooser) are not web content and stay.
void refuse_web_prompts(WebKitWebView* view);

// For the view's response decisions: ignores, and returns true for, a
// response that the web view would save rather than show (an attachment, a
// type it cannot display), before it becomes a download.
bool refuse_download_response(WebKitResponsePolicyDecision* decision);

}  // namespace tirnel::shell::gtk
