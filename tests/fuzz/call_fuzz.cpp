// The body of a call that the page posts ({id, cmd, args}), on any text: a
// call it accepts comes from one well-formed JSON document, its arguments
// are kept as the raw text of one JSON object (no white space around it),
// and the call written back from its parts reads as the same call. A
// refusal is always an "invalid call" text. The answer built for a call is
// well-formed JSON. And a call built from the input's pieces (any 64-bit id,
// a command text, one JSON value as arguments), as an object or as an array,
// is taken exactly when the arguments are an object.

#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "patcher/json_reader.hpp"
#include "shell/channel.hpp"

namespace {

using namespace tirnel::shell;
using tirnel::patcher::JsonReader;

bool well_formed(std::string_view text) {
    JsonReader reader(text);
    auto read = reader.skip_value();
    if (read) read = reader.finish();
    return read.has_value();
}

void check_pieces(std::string_view input) {
    if (input.size() < 8) return;
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = id << 8 | static_cast<unsigned char>(input[i]);
    input.remove_prefix(8);
    const std::size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return;
    const std::string_view cmd = input.substr(0, nl), args = input.substr(nl + 1);
    // Arguments that are not one JSON value would change the body around them.
    if (!tirnel::patcher::is_valid_utf8(cmd) || !well_formed(args)) return;
    JsonReader value(args);
    const bool is_object = value.peek_kind() == tirnel::patcher::JsonKind::Object;
    const std::string head = std::to_string(id), name = json_string(cmd);
    for (const std::string& body :
         {"{\"cmd\":" + name + ",\"args\":" + std::string(args) + ",\"id\":" + head + "}",
          "[" + head + "," + name + "," + std::string(args) + "]"}) {
        const auto call = parse_call(body);
        FUZZ_CHECK(call.has_value() == is_object, "{}: {}", body, call ? "accepted" : call.error());
        if (call) {
            FUZZ_CHECK(call->id == id && call->cmd == cmd && well_formed(call->args_json),
                       "{} read as another call", body);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = tirnel::fuzz::as_text(data, size);
    check_pieces(body);
    const auto call = parse_call(body);
    if (!call) {
        FUZZ_CHECK(call.error().starts_with("invalid call: "), "refused as {}", call.error());
        return 0;
    }
    FUZZ_CHECK(well_formed(body), "accepted a malformed body");
    const std::string& args = call->args_json;
    FUZZ_CHECK(args.starts_with('{') && args.ends_with('}') && well_formed(args),
               "arguments kept as {}", args);

    const std::string written = "{\"id\":" + std::to_string(call->id) +
                                ",\"cmd\":" + json_string(call->cmd) + ",\"args\":" + args + "}";
    const auto again = parse_call(written);
    FUZZ_CHECK(
        again && again->id == call->id && again->cmd == call->cmd && again->args_json == args,
        "the call written back reads differently: {}", written);

    FUZZ_CHECK(well_formed(answer_json(call->id, true, args)), "an answer that is not JSON");
    FUZZ_CHECK(well_formed(answer_json(std::nullopt, false, json_string(call->cmd))),
               "a refusal answer that is not JSON");
    return 0;
}
