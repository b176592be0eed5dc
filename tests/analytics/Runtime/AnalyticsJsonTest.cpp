/*
 * Pins the exact text the analytics JSON code writes and the inputs its readers accept, refuse or
 * repair. Most writer tests compare whole byte strings, because member order, number form and
 * escaping are part of what is checked. The stored-list tests go the other way, from text to
 * events, and several write the result back to show that nothing drifts. The acknowledgement tests
 * feed server answers to ParseAck against a two-event batch and look at the delivery that comes
 * out. Helper functions build a fixed event and cut one property value out of its serialized form.
 */
#include "analytics/Runtime/AnalyticsJson.h"

#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsProperties.h"
#include "analytics/Runtime/AnalyticsValidation.h"
#include "analytics/Runtime/Internal/AnalyticsEventAccess.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace RuRoviVevuzivad::Analytics {
namespace {

using Access = Internal::AnalyticsEventAccess;

// The same instant as the time text in FixedEvent, 2026-01-01T00:00:00.000Z, so expected strings
// can spell out sent_at literally.
const Engine::DateTime Now = Engine::DateTime::FromUnixMilliseconds(1767225600000);

// An event with fixed ids so its bytes can be written out in full.
std::shared_ptr<AnalyticsEvent> FixedEvent(const std::string& id, AnalyticsPropertyTable props = {}) {
    auto ev = std::make_shared<AnalyticsEvent>();
    // The anonymous id is left unassigned here on purpose of the expected bytes: an unset member
    // is written as null, and EventBytesInMemberOrder relies on seeing that.
    Access::EventId(*ev) = id;
    Access::ProjectId(*ev) = "game";
    Access::Environment(*ev) = "prod";
    Access::Name(*ev) = "level_up";
    Access::EventVersion(*ev) = 1;
    Access::Time(*ev) = "2026-01-01T00:00:00.000Z";
    Access::SessionId(*ev) = "s1";
    Access::UserId(*ev) = "";
    Access::AppVersion(*ev) = "1.0.0";
    Access::Platform(*ev) = "android";
    Access::Channel(*ev) = "";
    Access::SDKVersion(*ev) = "cpp/0.2.1";
    Access::Props(*ev) = std::move(props);
    return ev;
}

// Returns just the JSON text of one value, by serializing an event whose single property is "v"
// and cutting away what surrounds it. It depends on props being the first member and event_id the
// second. For 2.0 the text starts with the 14 characters of head, the closing mark is found at 17,
// and the 3 characters between are "2.0". A value whose own text contained the closing mark would
// be cut short.
std::string PropJson(const AnalyticsValue& v) {
    AnalyticsPropertyTable t;
    t.Set("v", v);
    const std::string json = AnalyticsJson::SerializeEvent(*FixedEvent("e", t));
    const std::string head = "{\"props\":{\"v\":";
    return json.substr(head.size(), json.find("},\"event_id\"") - head.size());
}

TEST(AnalyticsJson, EventBytesInMemberOrder) {
    // The names are set out of alphabetical order, so the expected text shows that properties are
    // written in the order they were set, not sorted.
    AnalyticsPropertyTable props;
    props.Set("zeta", std::int32_t{2});
    props.Set("alpha", std::string("a\nb"));
    props.Set("nick", AnalyticsValue());
    auto ev = FixedEvent("0f8fad5b-d9cb-469f-a165-70867728950e", props);
    EXPECT_EQ(AnalyticsJson::SerializeEvent(*ev),
              "{\"props\":{\"zeta\":2,\"alpha\":\"a\\nb\",\"nick\":null},"
              "\"event_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"project_id\":\"game\",\"environment\":\"prod\","
              "\"name\":\"level_up\",\"event_version\":1,\"occurred_at\":\"2026-01-01T00:00:00.000Z\","
              "\"session_id\":\"s1\",\"user_id\":\"\",\"anonymous_id\":null,\"app_version\":\"1.0.0\","
              "\"platform\":\"android\",\"channel\":\"\",\"sdk_version\":\"cpp/0.2.1\"}");
    // An event without a property table must be told apart from one with an empty table, so it
    // writes null rather than an empty object. Searching backwards from position 0 can match at
    // the start alone, which makes this a prefix check.
    Access::Props(*ev).reset();
    EXPECT_EQ(AnalyticsJson::SerializeEvent(*ev).rfind("{\"props\":null,\"event_id\"", 0), 0u);
}

// Floating-point values keep a mark of their kind, a ".0" or an exponent, so 2.0 does not turn
// into the integer 2 when the text is read back. Digits are the shortest that identify the value
// in its own width, hence 0.1f gives 0.1 and not the longer digits of its double neighbour.
TEST(AnalyticsJson, NumberForms) {
    struct Case {
        AnalyticsValue value;
        const char* json;
    };
    // The rows sit on both sides of the switch to exponent form. Doubles stay positional at 1e16
    // and change by 1e17, floats stay positional at 16777216 and change by 1e10, and small values
    // change between 0.0001 and 0.00001. Exponents carry a sign and at least two digits, as in
    // 1E-07.
    const Case cases[] = {
        {std::int32_t{-7}, "-7"},
        {std::int64_t{2}, "2"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {2.0, "2.0"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1f, "0.1"},
        {1.1f, "1.1"},
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "1E+20"},
        {1e20f, "1E+20"},
        {1e-7, "1E-07"},
        {1e-7f, "1E-07"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1e16, "10000000000000000.0"},
        {1e17, "1E+17"},
        {16777216.0f, "16777216.0"},
        {1e10f, "1E+10"},
        {1.2345678901234568e20, "1.2345678901234568E+20"},
        {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
        {std::numeric_limits<double>::denorm_min(), "5E-324"},
        {std::numeric_limits<float>::max(), "3.4028235E+38"},
        {true, "true"},
        {AnalyticsValue(), "null"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        EXPECT_EQ(PropJson(k.value), k.json);
    }
}

TEST(AnalyticsJson, StringEscapes) {
    struct Case {
        std::string text;
        const char* json;
    };
    // The control-character row passes a length of 3, since a plain literal would end at its
    // leading NUL. DEL, slash and apostrophe go out unescaped, while U+0085, U+2028 and U+2029 are
    // escaped although JSON does not require it. A byte that is not valid UTF-8 becomes U+FFFD,
    // written as its three raw bytes.
    const Case cases[] = {
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"it's a/b", "\"it's a/b\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
        {"\xC2\x85|\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u0085|\\u2028|\\u2029\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        EXPECT_EQ(PropJson(k.text), k.json);
    }
}

TEST(AnalyticsJson, BatchEnvelopeSizes) {
    AnalyticsEventList none;
    const std::string empty = AnalyticsJson::SerializeBatch(none, Now);
    EXPECT_EQ(empty, "{\"sent_at\":\"2026-01-01T00:00:00.000Z\",\"events\":[]}");
    // 12 bytes up to the opening quote of the time, 24 for the time, 11 for the text up to the
    // array, and 3 for the closing brackets and brace make 50.
    EXPECT_EQ(empty.size(), 50u);
    EXPECT_EQ(AnalyticsJson::SerializeEvents(none), "[]");

    AnalyticsEventList two{FixedEvent("a"), FixedEvent("b")};
    const std::string a = AnalyticsJson::SerializeEvent(*two[0]);
    const std::string b = AnalyticsJson::SerializeEvent(*two[1]);
    // A single event needs no comma, so the body is exactly the empty envelope plus the event.
    EXPECT_EQ(AnalyticsJson::SerializeBatch({two[0]}, Now).size(), 50u + a.size());
    EXPECT_EQ(AnalyticsJson::SerializeBatch(two, Now),
              "{\"sent_at\":\"2026-01-01T00:00:00.000Z\",\"events\":[" + a + "," + b + "]}");
    // The sizing allowance always covers the real body.
    EXPECT_LE(AnalyticsJson::SerializeBatch(two, Now).size(),
              static_cast<std::size_t>(AnalyticsJson::BatchEnvelopeBytes) + a.size() + 1 + b.size() + 1);
}

TEST(AnalyticsJson, FormatTimeCutsToMilliseconds) {
    // One millisecond before 29 February 2000. Rounding up to the second would carry the text into
    // the leap day, so the fraction has to come through intact.
    EXPECT_EQ(AnalyticsJson::FormatTime(Engine::DateTime::FromUnixMilliseconds(951782399999)),
              "2000-02-28T23:59:59.999Z");
    // The fixed width matters beyond looks: the 50-byte envelope above holds because the time
    // takes 24 characters.
    EXPECT_EQ(AnalyticsJson::FormatTime(Now).size(), 24u);
}

TEST(AnalyticsJson, EventListRoundTripsByteForByte) {
    AnalyticsConfig config;
    config.ProjectId = "game";
    config.Environment = "prod";
    AnalyticsProperties p;
    // One property per kind of value a caller can set, including a null C string, which has to be
    // stored as a null value without being dereferenced as text.
    p.Set("i", 5).Set("l", std::int64_t{-9000000000}).Set("f", 0.1f).Set("d", 2.5).Set("t", "\xE4\xB8\xAD\n\"")
        .Set("b", false).Set("n", static_cast<const char*>(nullptr));
    AnalyticsEventList list{AnalyticsEvent::Create(config, "a", 1, &p, "s", "", "anon", "1", "android", Now),
                            FixedEvent("x")};
    // The list hands out const events, so the cast is needed to drop the table. It is well defined
    // because FixedEvent creates the object as non-const.
    Access::Props(const_cast<AnalyticsEvent&>(*list[1])).reset();
    const std::string json = AnalyticsJson::SerializeEvents(list);
    const AnalyticsEventList back = AnalyticsJson::DeserializeEvents(json);
    ASSERT_EQ(back.size(), 2u);
    // Text is compared rather than values because the types may widen on the way: the int 5 is
    // read back as a 64-bit integer and 0.1f as the double 0.1, yet both print the same.
    EXPECT_EQ(AnalyticsJson::SerializeEvents(back), json);
    // Null props survive the trip as a missing table, while Props() still hands callers an empty
    // table they can use.
    EXPECT_FALSE(back[1]->HasPropertyTable());
    EXPECT_TRUE(back[1]->Props().Empty());
}

// Member names match whatever their case, an unknown member is skipped with everything nested in
// it, and property types are decided by how the number is spelled.
TEST(AnalyticsJson, EventListReaderTypesAndNames) {
    const auto list = AnalyticsJson::DeserializeEvents(
        " [ {\"Event_ID\":\"e1\",\"NAME\":\"n\",\"extra\":{\"deep\":[1,2]},\"event_version\":3,"
        "\"occurred_at\":\"2026-01-01T00:00:00Z\",\"props\":{\"z\":1,\"a\":1.5,\"e\":1e2,\"big\":99999999999999999999,"
        "\"arr\":[1, 2],\"obj\":{\"k\":null},\"t\":true,\"n\":null,\"s\":\"\\ud83d\\ude00\",\"lone\":\"\\ud800\"}},"
        " null, {} ] ");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], nullptr);  // kept in its place, for the replay to count as refused
    const AnalyticsEvent& e = *list[0];
    EXPECT_EQ(e.EventId(), "e1");
    EXPECT_EQ(e.Name(), "n");
    EXPECT_EQ(e.EventVersion(), 3);
    EXPECT_EQ(e.Time(), "2026-01-01T00:00:00Z");  // stays the text it was
    EXPECT_EQ(e.ProjectId(), std::nullopt);
    const AnalyticsPropertyTable& p = e.Props();
    ASSERT_EQ(p.Count(), 10u);
    EXPECT_EQ(p[0].first, "z");
    // A number without fraction or exponent becomes a 64-bit integer. The 1e2 two entries later
    // has an exponent and so becomes the double 100.0, although its value is whole.
    EXPECT_EQ(p[0].second, AnalyticsValue(std::int64_t{1}));
    EXPECT_EQ(p[1].second, AnalyticsValue(1.5));
    EXPECT_EQ(p[2].second, AnalyticsValue(100.0));
    // Twenty nines do not fit in 64 bits. The digits are kept as raw text instead of being rounded
    // to a double, so writing them back loses nothing.
    EXPECT_EQ(p[3].second, AnalyticsValue(AnalyticsOtherValue{"99999999999999999999"}));
    // Arrays and objects are likewise kept as raw text, with the whitespace between tokens
    // removed.
    EXPECT_EQ(p[4].second, AnalyticsValue(AnalyticsOtherValue{"[1,2]"}));
    EXPECT_EQ(p[5].second, AnalyticsValue(AnalyticsOtherValue{"{\"k\":null}"}));
    EXPECT_EQ(p[6].second, AnalyticsValue(true));
    EXPECT_EQ(p[7].second, AnalyticsValue());
    // The two escaped surrogates are joined into one code point and stored as four UTF-8 bytes.
    EXPECT_EQ(p[8].second, AnalyticsValue(std::string("\xF0\x9F\x98\x80")));
    for (std::size_t i : {3u, 4u, 5u}) EXPECT_FALSE(AnalyticsValidation::IsScalar(p[i].second));
    EXPECT_FALSE(AnalyticsValidation::IsScalar(p[9].second));  // a lone surrogate never passes the text rule

    // An empty object is a valid event with defaults: unset ids, version 0 and an empty property
    // table. A missing props member therefore differs from an explicit null, which leaves no
    // table.
    const AnalyticsEvent& empty = *list[2];
    EXPECT_EQ(empty.EventId(), std::nullopt);
    EXPECT_EQ(empty.EventVersion(), 0);
    EXPECT_TRUE(empty.HasPropertyTable());
}

TEST(AnalyticsJson, StoredPropertyValuesReadAndWriteBack) {
    struct Case {
        std::string stored;
        std::string written;
        bool scalar;
    };
    // Numbers too small for a double, such as 1e-400, collapse to zero with their sign kept and
    // remain scalars. Numbers too large, such as 1e400, have no finite double and stay raw text,
    // which is not a scalar. The exponent alone does not decide: the row with twenty digits and
    // E-400 is still about 1e-381 and underflows. In raw values whitespace goes between tokens but
    // stays inside strings.
    const Case cases[] = {
        {"1e-400", "0.0", true},
        {"-2.5e-330", "-0.0", true},
        {"0." + std::string(400, '0') + "1", "0.0", true},
        {"-12345678901234567890E-400", "-0.0", true},
        {"5e-324", "5E-324", true},
        {"1e400", "1e400", false},
        {"0.001e400", "0.001e400", false},
        {"[1, 2]", "[1,2]", false},
        {" {\n\"k\" : [ true , null, -1.5e3 ] ,\t\"s\":\"a b \\\" c\" } ", "{\"k\":[true,null,-1.5e3],\"s\":\"a b \\\" c\"}", false},
        {"[ ]", "[]", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored.substr(0, 40));
        const auto list = AnalyticsJson::DeserializeEvents("[{\"props\":{\"v\":" + k.stored + "}}]");
        ASSERT_EQ(list.size(), 1u);
        const AnalyticsValue& v = list[0]->Props()[0].second;
        EXPECT_EQ(AnalyticsValidation::IsScalar(v), k.scalar);
        if (k.scalar) {
            // A value that underflowed must stay a double; as an integer zero it would be written
            // without its ".0" and lose the minus sign.
            EXPECT_TRUE(std::holds_alternative<double>(v));
        }
        const std::string json = AnalyticsJson::SerializeEvent(*list[0]);
        const std::string head = "{\"props\":{\"v\":";
        EXPECT_EQ(json.substr(head.size(), json.find("},\"event_id\"") - head.size()), k.written);
    }
    // A raw value made by hand with ill-formed bytes is written well-formed all the same.
    EXPECT_EQ(PropJson(AnalyticsOtherValue{"[\"a\xF0\x9F\x98\",\"\xFF\"]"}), "[\"a\xEF\xBF\xBD\",\"\xEF\xBF\xBD\"]");
}

TEST(AnalyticsJson, EventListReaderRefusals) {
    EXPECT_TRUE(AnalyticsJson::DeserializeEvents("null").empty());
    EXPECT_TRUE(AnalyticsJson::DeserializeEvents(" [ ] \n").empty());

    // The list, the event and the props object already use three levels, so 13 arrays reach 16 and
    // the 14 in the refused list make 17.
    auto nested = [](int arrays) {
        return "[{\"props\":{\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}}]";
    };
    EXPECT_NO_THROW(AnalyticsJson::DeserializeEvents(nested(13)));  // 16 levels in all

    // Refusal covers the whole text: one bad event or any trailing token throws, with no partial
    // list returned. 4294967296 is 2 to the 32nd and would become 0 if it were simply narrowed to
    // 32 bits.
    const std::string refused[] = {
        "",
        "[] x",
        "null null",
        "{}",
        "[1]",
        "[{\"name\":1}]",
        "[{\"event_version\":\"3\"}]",
        "[{\"event_version\":1.5}]",
        "[{\"event_version\":4294967296}]",
        "[{\"props\":[]}]",
        "[{\"name\":\"a\"}",
        "[{\"name\":\"a\",}]",
        "[{\"name\":\"tab\there\"}]",
        "[{\"props\":{\"x\":01}}]",
        nested(14),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(AnalyticsJson::DeserializeEvents(text), Engine::JsonException);
    }
}

TEST(AnalyticsJson, AnyBytesWrittenReadBackAsWellFormedText) {
    // Random texts, ill-formed UTF-8 and controls included: the writer must always produce JSON
    // the reader accepts, keep well-formed text unchanged and never emit ill-formed UTF-8.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed seed, so a failing round comes up again on the next run.
    // The seed must not be zero, because zero maps to itself.
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    // Among the pieces are an encoded surrogate, a byte that cannot occur in UTF-8, a lead byte
    // without its continuation and an overlong form. No piece begins with a continuation byte, so
    // joining pieces cannot repair the broken ones by accident.
    const char* pieces[] = {"a", "\"", "\\", "\n", "\x01", "\x7f", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                            "\xC2\x85", "\xE2\x80\xA8", "\xED\xA0\x80", "\xFF", "\xC3", "\xE0\x80\x80", "/", "'"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int count = static_cast<int>(next() % 12);
        for (int i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
        AnalyticsPropertyTable props;
        props.Set("v", text);
        // The same text serves as event id and as property, which takes it through both places
        // where strings are written and read.
        const AnalyticsEventList list{FixedEvent(text, props)};
        AnalyticsEventList back;
        ASSERT_NO_THROW(back = AnalyticsJson::DeserializeEvents(AnalyticsJson::SerializeEvents(list))) << text;
        ASSERT_EQ(back.size(), 1u);
        const std::string& id = *back[0]->EventId();
        EXPECT_TRUE(Engine::Utf8::IsWellFormed(id)) << text;
        // At most 11 pieces of up to 4 bytes give 44 bytes, far under the limit passed here, so
        // length cannot be why a text fails the rule. Text that passes has to come back unchanged.
        if (AnalyticsValidation::IsText(text, 1 << 20)) {
            EXPECT_EQ(id, text);
        }
        // Ill-formed text is altered on the way, but the id and the property must be altered
        // identically.
        EXPECT_EQ(*back[0]->Props().Find("v"), AnalyticsValue(id));
    }
}

// The acknowledged batch has two events, so that index and id can disagree, repeat or arrive in
// reverse.
class AnalyticsAck : public ::testing::Test {
protected:
    AnalyticsEventList batch{FixedEvent("e0"), FixedEvent("e1")};
};

TEST_F(AnalyticsAck, ValidityOfAcknowledgements) {
    struct Case {
        const char* what;
        std::string json;
        bool valid;
    };
    // A valid answer names every index of the batch exactly once, in any order, with the id found
    // at that index. Status is compared with case although member names are not, and a rejected
    // item needs a code. An item without an index counts as index 0, so two of them clash. The
    // depth limit applies inside members that are otherwise ignored.
    const Case cases[] = {
        {"in order", R"({"results":[{"index":0,"event_id":"e0","status":"accepted"},{"index":1,"event_id":"e1","status":"duplicate"}]})", true},
        {"reverse order", R"({"results":[{"index":1,"event_id":"e1","status":"accepted"},{"index":0,"event_id":"e0","status":"accepted"}]})", true},
        {"rejected with code", R"({"results":[{"index":0,"event_id":"e0","status":"rejected","code":"bad"},{"index":1,"event_id":"e1","status":"accepted","code":null}]})", true},
        {"names in other case, extra members", R"( {"Results":[{"INDEX":0,"Event_Id":"e0","Status":"accepted","x":[{}]},{"index":1,"event_id":"e1","status":"accepted"}],"server":"v2"} )", true},
        {"index twice", R"({"results":[{"index":0,"event_id":"e0","status":"accepted"},{"index":0,"event_id":"e0","status":"accepted"}]})", false},
        {"index n", R"({"results":[{"index":0,"event_id":"e0","status":"accepted"},{"index":2,"event_id":"e1","status":"accepted"}]})", false},
        {"negative index", R"({"results":[{"index":-1,"event_id":"e0","status":"accepted"},{"index":1,"event_id":"e1","status":"accepted"}]})", false},
        {"foreign id", R"({"results":[{"index":0,"event_id":"e0","status":"accepted"},{"index":1,"event_id":"zz","status":"accepted"}]})", false},
        {"id of the other index", R"({"results":[{"index":0,"event_id":"e1","status":"accepted"},{"index":1,"event_id":"e0","status":"accepted"}]})", false},
        {"status with capital", R"({"results":[{"index":0,"event_id":"e0","status":"Accepted"},{"index":1,"event_id":"e1","status":"accepted"}]})", false},
        {"rejected without code", R"({"results":[{"index":0,"event_id":"e0","status":"rejected"},{"index":1,"event_id":"e1","status":"accepted"}]})", false},
        {"rejected with empty code", R"({"results":[{"index":0,"event_id":"e0","status":"rejected","code":""},{"index":1,"event_id":"e1","status":"accepted"}]})", false},
        {"too few items", R"({"results":[{"index":0,"event_id":"e0","status":"accepted"}]})", false},
        {"missing index reads 0", R"({"results":[{"event_id":"e0","status":"accepted"},{"event_id":"e1","status":"accepted"}]})", false},
        {"null item", R"({"results":[null,{"index":1,"event_id":"e1","status":"accepted"}]})", false},
        {"empty object", "{}", false},
        {"null results", R"({"results":null})", false},
        {"null document", "null", false},
        {"empty text", "", false},
        {"array document", "[]", false},
        {"trailing text", R"({"results":[{"index":0,"event_id":"e0","status":"accepted"},{"index":1,"event_id":"e1","status":"accepted"}]} x)", false},
        {"index as text", R"({"results":[{"index":"0","event_id":"e0","status":"accepted"},{"index":1,"event_id":"e1","status":"accepted"}]})", false},
        {"too deep", R"({"results":[{"index":0,"event_id":"e0","status":"accepted","x":[[[[[[[[[[[[[[]]]]]]]]]]]]]]},{"index":1,"event_id":"e1","status":"accepted"}]})", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const AnalyticsDelivery d = AnalyticsJson::ParseAck(k.json, batch);
        if (k.valid) {
            EXPECT_EQ(d.Kind(), AnalyticsDeliveryKind::Acknowledged);
            EXPECT_EQ(d.Error(), std::nullopt);
            ASSERT_TRUE(d.Results());
            EXPECT_EQ(d.Results()->size(), 2u);
        } else {
            // An answer with one wrong item is discarded whole. The batch is to be retried, with
            // no delay asked for and no results exposed, even for items that were right.
            EXPECT_EQ(d.Kind(), AnalyticsDeliveryKind::Retry);
            EXPECT_EQ(d.Error(), "invalid_ack");
            EXPECT_EQ(d.RetryAfterSeconds(), 0.0);
            EXPECT_FALSE(d.Results());
        }
    }
}

TEST_F(AnalyticsAck, ItemsKeepTheirOrderAndContent) {
    const auto d = AnalyticsJson::ParseAck(
        R"({"results":[{"index":1,"event_id":"e1","status":"rejected","code":"too_old"},{"index":0,"event_id":"e0","status":"accepted"}]})",
        batch);
    ASSERT_TRUE(d.Results());
    // Results stay in the order of the answer, so the first entry here speaks about event 1.
    // Callers have to go by the index inside the item, not by its position.
    EXPECT_EQ((*d.Results())[0], (AnalyticsItemResult{1, "e1", "rejected", "too_old"}));
    EXPECT_EQ((*d.Results())[1], (AnalyticsItemResult{0, "e0", "accepted", std::nullopt}));
}

TEST_F(AnalyticsAck, LengthLimitCountsUtf16CodeUnits) {
    const std::string body =
        R"({"results":[{"index":0,"event_id":"e0","status":"accepted"},{"index":1,"event_id":"e1","status":"accepted"}],"pad":")";
    auto withPad = [&](std::size_t units, const std::string& unit) {
        std::string text = body;
        // The 2 stands for the closing quote and brace added at the end. body is plain ASCII, so
        // its byte size equals its UTF-16 length. units must be at least body.size() + 2, or the
        // unsigned subtraction wraps to a huge count.
        const std::size_t padUnits = units - body.size() - 2;
        for (std::size_t i = 0; i < padUnits; ++i) text += unit;
        return text + "\"}";
    };
    EXPECT_EQ(AnalyticsJson::ParseAck(withPad(65536, "x"), batch).Kind(), AnalyticsDeliveryKind::Acknowledged);
    EXPECT_EQ(AnalyticsJson::ParseAck(withPad(65537, "x"), batch).Error(), "invalid_ack");
    // Three UTF-8 bytes but one code unit each: well over 65536 bytes, still within the limit.
    EXPECT_EQ(AnalyticsJson::ParseAck(withPad(65536, "\xE4\xB8\xAD"), batch).Kind(), AnalyticsDeliveryKind::Acknowledged);
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
