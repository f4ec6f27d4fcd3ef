#pragma once
// Temporary files beside their targets that any number of writers, in this
// process and others, make in one folder at once. Each writer's names are its
// own, "{stem}.{token}-{n}.tmp" with a random token per ClaimedTemps, so no
// writer ever truncates or renames another's file; and each file is claimed
// (platform::claim_nowait) from its creation until its writer closes it, so a
// writer that has gone (killed, crashed) is told from one still at work by
// whether its claim can be taken, on this machine and across a network share.
//
// One thread calls every member.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "patcher/error.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

struct ClaimedTemp {
    std::filesystem::path path;
    platform::File file;  // open for writing, empty, claimed
};

class ClaimedTemps {
  public:
    // A fresh random token; Io when the system gives no random bytes.
    static Result<ClaimedTemps> make();

    // Creates a new file {dir}/{stem}.{token}-{n}.tmp (never an existing one)
    // and claims it. Io when it cannot be made.
    Result<ClaimedTemp> create(const std::filesystem::path& dir, std::string_view stem);

    // Removes from dir the temporary files left by writers that have gone:
    // names of the form above with a token not this one's, whose claim can be
    // taken, and which hold data (an empty one may be a live writer's between
    // its creation and its claim) or were last written over an hour ago. Best
    // effort: whatever cannot be listed, looked at or removed stays, silently.
    void remove_abandoned(const std::filesystem::path& dir) const;

    const std::string& token() const { return m_token; }

  private:
    explicit ClaimedTemps(std::string token) : m_token(std::move(token)) {}

    std::string m_token;
    std::uint64_t m_next = 0;
};

}  // namespace tirnel::patcher
