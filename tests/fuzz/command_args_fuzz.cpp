// The commands' argument reader on any arguments text, for each of the three
// argument lists the commands have (the first byte picks one), against the
// rules restated here: blank text is an empty object; otherwise one JSON
// object whose listed keys occur at most once, a text argument a string of
// at most the allowed length and required, a flag true, false or null, a
// profile what the profile reader takes; other keys are skipped. The reader
// must agree on the verdict and on every value it stores, and a refusal
// names one of the command's arguments and the command.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "graphics/graphics_profile.hpp"
#include "launcher/command_args.hpp"
#include "patcher/json_reader.hpp"

namespace {

using namespace tirnel::launcher;
using tirnel::graphics::parse_optional_graphics_profile;
using tirnel::patcher::JsonKind;
using tirnel::patcher::JsonReader;

constexpr std::array<ArgRule, 1> k_path_args{{{"path", ArgKind::Text}}};
constexpr std::array<ArgRule, 2> k_sync_args{
    {{"version", ArgKind::Text}, {"forceVerify", ArgKind::OptionalBool}}};
constexpr std::array<ArgRule, 1> k_profile_args{{{"profile", ArgKind::Profile}}};

struct CommandRules {
    std::string_view cmd;
    std::span<const ArgRule> rules;
};
constexpr std::array<CommandRules, 3> k_commands{{{"set_install_dir", k_path_args},
                                                  {"start_sync", k_sync_args},
                                                  {"set_graphics_profile", k_profile_args}}};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool same(const CommandArgs& a, const CommandArgs& b) {
    return a.path == b.path && a.version == b.version && a.force_verify == b.force_verify &&
           a.profile == b.profile;
}

// The verdict of the rules and the values they give; none for a refusal.
std::optional<CommandArgs> expected(std::string_view text, std::span<const ArgRule> rules) {
    CommandArgs out;
    if (trim(text).empty()) text = "{}";
    JsonReader reader(text);
    if (!reader.begin_object()) return std::nullopt;
    std::array<bool, 2> seen{};
    for (;;) {
        const auto key = reader.next_key();
        if (!key) return std::nullopt;
        if (!*key) break;
        const std::size_t start = reader.offset();
        std::size_t i = 0;
        while (i < rules.size() && rules[i].key != **key) ++i;
        if (i < rules.size() && seen[i]) return std::nullopt;
        if (i < rules.size()) seen[i] = true;
        const auto kind = reader.peek_kind();
        if (!kind || !reader.skip_value()) return std::nullopt;
        if (i == rules.size()) continue;
        const std::string_view value = text.substr(start, reader.offset() - start);
        switch (rules[i].kind) {
            case ArgKind::Text: {
                if (*kind != JsonKind::String) return std::nullopt;
                JsonReader string_reader(value);
                const auto s = string_reader.read_string();
                if (!s || s->size() > k_max_text_arg) return std::nullopt;
                (rules[i].key == "path" ? out.path : out.version) = *s;
                break;
            }
            case ArgKind::OptionalBool:
                if (*kind == JsonKind::Bool) {
                    out.force_verify = trim(value) == "true";
                } else if (*kind != JsonKind::Null) {
                    return std::nullopt;
                }
                break;
            case ArgKind::Profile: {
                const auto profile = parse_optional_graphics_profile(value);
                if (!profile) return std::nullopt;
                out.profile = *profile;
                break;
            }
        }
    }
    if (!reader.finish()) return std::nullopt;
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (!seen[i] && rules[i].kind == ArgKind::Text) return std::nullopt;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const CommandRules& command = k_commands[data[0] % k_commands.size()];
    const std::string_view text = tirnel::fuzz::as_text(data + 1, size - 1);

    CommandArgs read;
    const auto refusal = read_command_args(command.cmd, text, command.rules, read);
    const auto want = expected(text, command.rules);
    FUZZ_CHECK(refusal.has_value() == !want.has_value(), "{} for {}: {}", command.cmd, text,
               refusal.value_or("accepted"));
    if (want) {
        FUZZ_CHECK(same(read, *want), "{} stored other values for {}", command.cmd, text);
        return 0;
    }
    bool names_an_argument = false;
    for (const auto& rule : command.rules) {
        names_an_argument |=
            refusal->starts_with("invalid args `" + std::string(rule.key) + "` for command `" +
                                 std::string(command.cmd) + "`: ");
    }
    FUZZ_CHECK(names_an_argument, "the refusal {} names no argument of {}", *refusal, command.cmd);
    return 0;
}
