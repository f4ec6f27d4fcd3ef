/*
 * Pins down the kind names, the JSON written and read for one event, and the conversion from clock
 * time to milliseconds. The tests call the functions of event.hpp on values held in memory, so
 * they touch no files and do not depend on the present time. Reading is checked from both sides:
 * texts that must give one exact Event, and texts that must be refused, whatever error they
 * produce.
 */
#include "telemetry/event.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tirnel::telemetry {
namespace {

using namespace std::chrono;

// The UUID form matters only to the id's users: the reader takes any string, as the tests below
// that parse the id "a" show.
const std::string k_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(EventKind, NamesRoundTripExactly) {
    for (auto kind : {EventKind::FirstOpen, EventKind::InstallStarted, EventKind::InstallCompleted,
                      EventKind::InstallFailed}) {
        // An optional is compared with a plain kind here, so a name that is not recognised fails
        // as well as a wrong one.
        EXPECT_EQ(event_kind_from_name(event_kind_name(kind)), kind);
    }
    EXPECT_EQ(event_kind_name(EventKind::InstallCompleted), "install_completed");
    // Near misses of real names: letter case, a trailing space, a hyphen for the underscore, and
    // no text at all.
    EXPECT_FALSE(event_kind_from_name("First_open"));
    EXPECT_FALSE(event_kind_from_name("first_open "));
    EXPECT_FALSE(event_kind_from_name("install-started"));
    EXPECT_FALSE(event_kind_from_name(""));
}

TEST(EventJson, WrittenFormIsCompactInFieldOrder) {
    const Event event{k_id, EventKind::InstallStarted, "0.2.13", 1700000000123};
    // The whole text is compared, so a moved key, an added space or a trailing newline would fail.
    EXPECT_EQ(event_to_json(event),
              R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"install_started",)"
              R"("version":"0.2.13","at":1700000000123})");
}

TEST(EventJson, ReadsObjectsInAnyOrderAndArrays) {
    // 18446744073709551615 is 2^64 - 1, the largest `at` that fits; a reader that went through a
    // double or a signed integer would not return it exactly.
    const Event expected{k_id, EventKind::InstallFailed, "0.2.13", 18446744073709551615u};
    const std::string id = "\"" + k_id + "\"";
    // The same event in written order, in reverse order, with whitespace and a nested unknown key,
    // and as a bare array. The third text also ends in whitespace, which must be accepted.
    const std::string cases[] = {
        R"({"id":)" + id +
            R"(,"kind":"install_failed","version":"0.2.13","at":18446744073709551615})",
        R"({"at":18446744073709551615,"version":"0.2.13","kind":"install_failed","id":)" + id + "}",
        " \n{ \"kind\" : \"install_failed\", \"at\":18446744073709551615, \"id\":" + id +
            R"(, "extra":{"nested":[1,2,{"x":null}]}, "version":"0.2.13"}	
 )",
        "[" + id + R"(,"install_failed","0.2.13",18446744073709551615])",
    };
    for (const auto& json : cases) {
        const auto event = parse_event(json);
        // Must be an ASSERT: the next line dereferences the result, which holds no event after a
        // failure.
        ASSERT_TRUE(event) << json << ": " << event.error().display();
        EXPECT_EQ(*event, expected) << json;
    }
}

TEST(EventJson, ExtraKeyIsDroppedWhenWrittenAgain) {
    const std::string json =
        R"({"id":"a","extra":"x","kind":"first_open","version":"0.2.12","at":5,"more":[true]})";
    const auto event = parse_event(json);
    ASSERT_TRUE(event) << event.error().display();
    EXPECT_EQ(event_to_json(*event), R"({"id":"a","kind":"first_open","version":"0.2.12","at":5})");
}

TEST(EventJson, RefusesEverythingElse) {
    // The 1.0 and 1e3 rows show that a whole value is not enough: `at` must be written as a plain
    // integer. 18446744073709551616 is one past the u64 maximum. The last row is a complete object
    // behind a UTF-8 byte order mark, which JSON does not count as whitespace.
    const char* cases[] = {
        "",
        "{}",
        "[]",
        "null",
        R"("first_open")",
        // a key missing
        R"({"id":"a","kind":"first_open","version":"v"})",
        R"({"kind":"first_open","version":"v","at":1})",
        // a key twice
        R"({"id":"a","kind":"first_open","version":"v","at":1,"at":1})",
        R"({"id":"a","id":"a","kind":"first_open","version":"v","at":1})",
        // wrong types
        R"({"id":1,"kind":"first_open","version":"v","at":1})",
        R"({"id":"a","kind":0,"version":"v","at":1})",
        R"({"id":"a","kind":"first_open","version":null,"at":1})",
        R"({"id":"a","kind":"first_open","version":"v","at":"1"})",
        R"({"id":"a","kind":"first_open","version":"v","at":1.0})",
        R"({"id":"a","kind":"first_open","version":"v","at":1e3})",
        // kind names outside the four, matched exactly
        R"({"id":"a","kind":"First_open","version":"v","at":1})",
        R"({"id":"a","kind":"install_cancelled","version":"v","at":1})",
        R"({"id":"a","kind":"first_open ","version":"v","at":1})",
        // at outside u64
        R"({"id":"a","kind":"first_open","version":"v","at":-1})",
        R"({"id":"a","kind":"first_open","version":"v","at":18446744073709551616})",
        // text after the event
        R"({"id":"a","kind":"first_open","version":"v","at":1}x)",
        R"({"id":"a","kind":"first_open","version":"v","at":1}{})",
        // arrays of the wrong length
        R"(["a","first_open","v"])",
        R"(["a","first_open","v",1,2])",
        // not JSON at all
        R"({"id":"a","kind":"first_open","version":"v","at":1)",
        "\xEF\xBB\xBF{\"id\":\"a\",\"kind\":\"first_open\",\"version\":\"v\",\"at\":1}",
    };
    for (const char* json : cases) {
        EXPECT_FALSE(parse_event(json)) << json;
    }
}

TEST(EventTime, MillisecondsSince1970AndZeroBefore) {
    const system_clock::time_point epoch{};
    EXPECT_EQ(event_time_ms(epoch), 0u);
    EXPECT_EQ(event_time_ms(epoch - nanoseconds(1)), 0u);
    // A negative count cast straight to unsigned would come out as a huge number instead of 0.
    EXPECT_EQ(event_time_ms(epoch - hours(24 * 365)), 0u);
    // One nanosecond short of a full millisecond: dropped, not rounded up.
    EXPECT_EQ(event_time_ms(epoch + nanoseconds(999'999)), 0u);
    // 1 s gives 1000 ms and 999,999,999 ns adds 999 whole ones, so 1999 and not 2000.
    EXPECT_EQ(event_time_ms(epoch + seconds(1) + nanoseconds(999'999'999)), 1999u);
    EXPECT_EQ(event_time_ms(epoch + seconds(1'700'000'000) + milliseconds(42)), 1'700'000'000'042u);
}

}  // namespace
}  // namespace tirnel::telemetry
