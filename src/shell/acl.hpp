#pragma once
// The permission set of window "main": which of the shell's own and the
// plugins' commands the app's own page may call. A fixed table; the
// launcher's commands pass without an entry.

#include <optional>
#include <string>
#include <string_view>

namespace tirnel::shell {

// The window whose app-origin page the grants are bound to.
inline constexpr std::string_view k_main_window = "main";

// "plugin:dialog|open" -> {"dialog", "open"}; none for other names.
struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view cmd);

// Whether the page may call cmd. Only "plugin:..." names are looked up; any
// other name is the launcher's own and passes (the dispatcher refuses names
// it does not know). The caller has already made sure that the call comes
// from window "main" showing the app's own origin.
bool command_granted(std::string_view cmd);

// "Command {cmd} not allowed by ACL"
std::string acl_refusal(std::string_view cmd);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*".
bool url_in_open_scope(std::string_view url);

// "Not allowed to open url {url}" plus " with {program}" when one was named.
std::string open_scope_refusal(std::string_view url, std::optional<std::string_view> program);

}  // namespace tirnel::shell
