#pragma once
// The launcher update being installed. At most one install runs in the
// process, and it outlives the page that started it: a page loaded while it
// runs (after the old page's web process ended, say) joins it and follows it
// from where it is, instead of failing beside it.
//
// Thread: every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app_window.hpp"
#include "shell/update.hpp"

namespace tirnel::shell {

// A channel of one page load: every page numbers its channels from 1 again.
struct PageChannel {
    std::uint64_t page = 0;
    std::uint64_t channel = 0;
};

class UpdateInFlight {
  public:
    // Hands a download event to a page's channel (which drops it when that
    // page has gone). Called with this object's lock held: it must not call
    // back into it.
    using Send = std::function<void(PageChannel to, std::string message_json)>;

    explicit UpdateInFlight(Send send) : m_send(std::move(send)) {}

    // The update being installed, if any.
    std::optional<UpdateDescriptor> update() const;

    // A caller of download-and-install, with its event channel and its
    // answer. True when it begins an install of update: the caller then runs
    // it and reports through the members below. False when it joins the
    // install under way (whatever update it names): events gets at once what
    // the install has reported so far (the start with its length, the bytes
    // received as one progress event, the finish), then each later report in
    // order, and reply is answered when the install ends.
    bool join(const UpdateDescriptor& update, PageChannel events,
              std::shared_ptr<launcher::CallReply> reply);

    // The running install's reports, in this order, from its own thread.
    void started(std::optional<std::uint64_t> content_length);
    void progress(std::uint64_t bytes);
    void finished();

    // The install failed: every caller's call fails with text (a JSON
    // string), and the next join begins a fresh install.
    void failed(std::string_view text);

    // The installer has started and the launcher is ending: every caller's
    // call gets null. The install stays: a caller that joins in the moments
    // left is shown it and gets no answer.
    void installed();

  private:
    struct Caller {
        PageChannel events;
        std::shared_ptr<launcher::CallReply> reply;
    };
    struct Install {
        UpdateDescriptor update;
        bool started = false;
        std::optional<std::uint64_t> content_length;
        std::uint64_t received = 0;
        bool finished = false;
        bool installed = false;
        std::vector<Caller> callers;
    };

    void send_all(const std::string& message);

    Send m_send;
    mutable std::mutex m_mutex;
    std::optional<Install> m_install;
};

}  // namespace tirnel::shell
