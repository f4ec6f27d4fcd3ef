// The body of a call that the page posts ({id, cmd, args}), on any text: a
// call it accepts comes from one well-formed JSON document, its arguments
// are kept as the raw text of one JSON object (no white space around it),
// and the call written back from its parts reads as the same call. A
// refusal is always an "invalid call" text. The answer built for a call is
// well-formed JSON.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = tirnel::fuzz::as_text(data, size);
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
