/*
 * Parses a command's JSON arguments in a single pass driven by the command's rule table.
 * read_command_args walks the object's keys, matches each against the rules and lets read_value
 * store the value, then looks for required keys that never came. The first problem ends the pass,
 * and out may by then hold some values, so a caller must drop it on a refusal.
 */
#include "launcher/command_args.hpp"

#include <fmt/format.h>

#include <vector>

#include "patcher/json_reader.hpp"
#include "platform/nul_text.hpp"

namespace tirnel::launcher {

namespace {

using patcher::JsonReader;
using patcher::JsonResult;

std::string refusal(std::string_view cmd, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

// Reads one value into out; the error is the reason text.
std::optional<std::string> read_value(JsonReader& reader, const ArgRule& rule, CommandArgs& out) {
    auto fail = [](const patcher::JsonError& e) { return std::optional(e.display()); };
    switch (rule.kind) {
        case ArgKind::Text:
        // Both kinds share two destinations: the key "path" goes to out.path and any other text
        // key to out.version. A new text argument needs its own field chosen here, or it
        // overwrites version.
        case ArgKind::Path: {
            auto text = reader.read_string();
            if (!text) return fail(text.error());
            // Counted in bytes, not characters: 32767 bytes pass, 32768 are refused.
            if (text->size() > k_max_text_arg)
                return fmt::format("text of {} bytes, longer than the {} allowed", text->size(),
                                   k_max_text_arg);
            if (rule.kind == ArgKind::Path && platform::text_holds_nul(*text))
                return std::string(platform::k_nul_in_path);
            (rule.key == "path" ? out.path : out.version) = std::move(*text);
            return std::nullopt;
        }
        case ArgKind::OptionalBool: {
            // Three outcomes: a read error, a null that was consumed, or no null, in which case
            // the bool is still to be read. Null leaves force_verify at its default, false.
            auto null = reader.consume_null();
            if (!null) return fail(null.error());
            if (*null) return std::nullopt;
            auto value = reader.read_bool();
            if (!value) return fail(value.error());
            out.force_verify = *value;
            return std::nullopt;
        }
        case ArgKind::Profile: {
            auto profile = graphics::read_optional_graphics_profile(reader);
            if (!profile) return fail(profile.error());
            out.profile = *profile;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_command_args(std::string_view cmd, std::string_view args_json,
                                             std::span<const ArgRule> rules, CommandArgs& out) {
    // A command without rules returns before its arguments are parsed, so even malformed text is
    // accepted there. This also guarantees that rules.front() below exists.
    if (rules.empty()) return std::nullopt;
    // The page always sends an object; an absent body means no arguments.
    if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) args_json = "{}";
    JsonReader reader(args_json);
    std::vector<bool> seen(rules.size(), false);
    // An error that belongs to no known key is reported under the first rule; for start_sync that
    // is `version`.
    if (auto begun = reader.begin_object("a map of arguments"); !begun)
        return refusal(cmd, rules.front().key, begun.error().display());
    for (;;) {
        auto key = reader.next_key();
        if (!key) return refusal(cmd, rules.front().key, key.error().display());
        if (!*key) break;
        std::size_t i = 0;
        while (i < rules.size() && rules[i].key != **key) ++i;
        if (i == rules.size()) {
            // The unknown value has to be consumed, or the next next_key call would start in the
            // middle of it.
            if (auto skipped = reader.skip_value(); !skipped)
                return refusal(cmd, rules.front().key, skipped.error().display());
            continue;
        }
        if (seen[i])
            return refusal(cmd, rules[i].key, fmt::format("duplicate key `{}`", rules[i].key));
        seen[i] = true;
        if (auto why = read_value(reader, rules[i], out)) return refusal(cmd, rules[i].key, *why);
    }
    if (auto end = reader.finish(); !end)
        return refusal(cmd, rules.front().key, end.error().display());
    // For start_sync, {"forceVerify":true} ends here with "missing required key `version`", while
    // {"version":"1"} passes and leaves force_verify false.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!seen[i] && (rules[i].kind == ArgKind::Text || rules[i].kind == ArgKind::Path))
            return refusal(cmd, rules[i].key,
                           fmt::format("missing required key `{}`", rules[i].key));
    }
    return std::nullopt;
}

}  // namespace tirnel::launcher
