#pragma once
// The property every record reader must keep: what it accepts is one
// well-formed JSON document no deeper than 128 levels, and the record it
// decodes, written back in both forms, reads again as the same record and
// writes again as the same bytes. A refusal names a place inside the input.

#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "patcher/json_reader.hpp"
#include "patcher/json_writer.hpp"

namespace tirnel::fuzz {

// parse: string_view -> JsonResult<Record>; write: (const Record&, JsonStyle)
// -> std::string; same: (const Record&, const Record&) -> bool. Records that
// hold a hash map write their members in the map's order, which may change
// between two maps of the same members: for them same_bytes is false.
template <class Parse, class Write, class Same>
void check_record(std::string_view input, Parse parse, Write write, Same same,
                  bool same_bytes = true) {
    const auto decoded = parse(input);
    if (!decoded) {
        check_reader_error(input, decoded.error());
        return;
    }
    FUZZ_CHECK(json_depth(input) <= patcher::JsonReader::k_max_depth,
               "accepted a document {} levels deep", json_depth(input));
    patcher::JsonReader syntax(input);
    auto well_formed = syntax.skip_value();
    if (well_formed) well_formed = syntax.finish();
    FUZZ_CHECK(well_formed.has_value(), "accepted a record from a malformed document: {}",
               well_formed.error().display());

    for (const auto style : {patcher::JsonStyle::Compact, patcher::JsonStyle::Pretty}) {
        const std::string text = write(*decoded, style);
        const auto again = parse(text);
        FUZZ_CHECK(again.has_value(), "the reader refuses the written record: {}\n{}",
                   again.error().display(), text);
        FUZZ_CHECK(same(*again, *decoded), "the written record reads differently:\n{}", text);
        if (same_bytes) {
            FUZZ_CHECK(write(*again, style) == text, "writing the record again changes it:\n{}",
                       text);
        }
    }
}

}  // namespace tirnel::fuzz
