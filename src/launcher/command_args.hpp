#pragma once
// The argument reader of the launcher's commands: one JSON object of named
// arguments, keys as the page sends them. Unknown keys are skipped; a missing
// required argument, a value of the wrong type, text beyond the length limit
// or a path holding a NUL (which the system would read as a shorter name)
// refuses the call with a text naming the argument and the command.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graphics/graphics_profile.hpp"

namespace tirnel::launcher {

enum class ArgKind {
    Text,          // a JSON string, required
    Path,          // a JSON string naming a file: as Text, and no NUL in it
    OptionalBool,  // true, false, null or missing (false)
    Profile,       // a profile name or null, missing means null
};

struct ArgRule {
    std::string_view key;
    ArgKind kind;
};

struct CommandArgs {
    std::string path;     // set_install_dir
    std::string version;  // start_sync
    bool force_verify = false;
    std::optional<graphics::GraphicsProfile> profile;
};

// The longest text argument taken: the longest path Windows can name.
inline constexpr std::size_t k_max_text_arg = 32'767;

// Reads args_json for cmd. Every listed key is stored in the field of its
// name. The error is the refusal text: "invalid args `{key}` for command
// `{cmd}`: {reason}".
std::optional<std::string> read_command_args(std::string_view cmd, std::string_view args_json,
                                             std::span<const ArgRule> rules, CommandArgs& out);

}  // namespace tirnel::launcher
