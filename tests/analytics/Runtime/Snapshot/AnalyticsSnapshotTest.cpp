/*
 * Checks how marked members of an object turn into event properties. The sample types list their
 * members with marks, ENGINE_TYPE registers them, and Collect reads an object through those
 * bindings into a property builder. Members that cannot be reported are left out without an error,
 * whereas a value the builder refuses makes Track drop the whole event. The plain tests look at
 * the builder itself; the fixture tests start the analytics facade with a sink and look at what
 * was delivered.
 */
#include "analytics/Runtime/Snapshot/AnalyticsSnapshot.h"

#include "analytics/Runtime/Internal/AnalyticsSubsystemAccess.h"
#include "analytics/Runtime/Snapshot/TelemetrySnapshotAttribute.h"
#include "tests/analytics/Runtime/AnalyticsFacadeFixture.h"

#include "Engine/Code/MemberList.h"
#include "Engine/Util/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using RuRoviVevuzivad::Analytics::TelemetrySnapshotAttribute;

namespace SnapshotSample {

using Mark = TelemetrySnapshotAttribute;
// Hands the key on with its own type, so a literal, a std::string and a null pointer can all be
// used as marks.
template <class... Args>
auto Marked(Args... key) {
    return Engine::WithAttribute<Mark>(key...);
}

// Reported as its number, widened from 16 bits to a 32-bit integer: Gold arrives as 7.
enum class Tier : std::int16_t { Gold = 7 };
// An enum with a 64-bit base is left out of the collected keys, even though a plain 64-bit integer
// such as trips is reported.
enum class Wide : std::int64_t { Big = 5000000000LL };

class Vehicle {
public:
    virtual ~Vehicle() = default;
    static void DescribeMembers(Engine::MemberList<Vehicle>& m) {
        // The three access levels matter once a Car is collected: the private _vin is not seen
        // from the derived type, while the protected _fuel and the public members are.
        m.Field("_vin", &Vehicle::_vin, Engine::Private(), Marked("vin"))
            .Field("wheels", &Vehicle::wheels, Marked("wheels"))
            .Field("_fuel", &Vehicle::_fuel, Engine::Protected(), Marked("fuel"))
            .Property("Speed", &Vehicle::Speed, Marked("speed"));
    }
    // A collected Car must report 88 from its override and not this 10, which shows that the
    // getter is called virtually.
    virtual int Speed() const { return 10; }
    int wheels = 4;

protected:
    double _fuel = 0.5;

private:
    std::string _vin = "v-1";
};

class Car : public Vehicle {
public:
    // Mixes members that are reported with members that must be skipped. Left out are the
    // write-only Sink, the indexed Seat, the static registry, the throwing Broken, and the
    // odometer, wide, letter and parts fields because of their types. Speed carries no mark of its
    // own here and takes "speed" from the property it overrides.
    static void DescribeMembers(Engine::MemberList<Car>& m) {
        m.Field("_plate", &Car::_plate, Engine::Private(), Marked("plate"))
            .Property("Speed", &Car::Speed, Engine::Override())
            .Property("Label", &Car::Label, Marked("label"))
            .WriteOnlyProperty("Sink", Marked("sink"))
            .Property("Seat", &Car::Seat, Marked("seat"))
            .Field("registry", &Car::registry, Marked("registry"))
            .Property("Broken", &Car::Broken, Marked("broken"))
            .Field("tier", &Car::tier, Marked("tier"))
            .Field("paint", &Car::paint, Marked("paint"))
            .Field("dents", &Car::dents, Marked("dents"))
            .Field("odometer", &Car::odometer, Marked("odometer"))
            .Field("wide", &Car::wide, Marked("wide"))
            .Field("ratio", &Car::ratio, Marked("ratio"))
            .Field("trips", &Car::trips, Marked("trips"))
            .Field("note", &Car::note, Marked("note"))
            .Field("owner", &Car::owner, Marked("owner"))
            .Field("letter", &Car::letter, Marked("letter"))
            .Field("parts", &Car::parts, Marked("parts"))
            .Field("BadKey", &Car::wheelsCopy, Marked("Bad_Key"))
            .Field("unkeyed", &Car::wheelsCopy, Marked(""))
            .Field("nullKey", &Car::wheelsCopy, Marked(static_cast<const char*>(nullptr)))
            .Field("unmarked", &Car::wheelsCopy)
            .Field("alsoWheels", &Car::wheelsCopy, Marked("wheels_copy"));
    }
    int Speed() const override { return 88; }
    static int registry;
    std::uint8_t paint = 200;
    std::int16_t dents = -3;
    std::uint32_t odometer = 12;
    Wide wide = Wide::Big;
    Tier tier = Tier::Gold;
    float ratio = 1.5f;
    std::int64_t trips = 1LL << 40;
    // Empty at first, so the first collection has no "note" key; the test sets it later and
    // expects the key to appear.
    std::optional<std::string> note;
    std::string owner = "ann";
    char letter = 'c';
    std::vector<int> parts{1};
    // Bound five times under different marks. Only "wheels_copy" comes through; "Bad_Key", the
    // empty key, the null key and the unmarked binding give nothing.
    int wheelsCopy = 9;

private:
    std::string Label() const { return "red"; }
    int Seat(int index) const { return index; }
    // The exception does not leave Collect: the "broken" key is missing, the other members are
    // still reported and the builder holds no error.
    bool Broken() const { throw Engine::InvalidOperationException("broken getter"); }
    std::string _plate = "AB-1";
};
int Car::registry = 1;

// Two marks with one key: the first position, the last value.
struct Twice {
    static void DescribeMembers(Engine::MemberList<Twice>& m) {
        m.Field("a", &Twice::a, Marked("dup")).Field("b", &Twice::b, Marked("other")).Field("c", &Twice::c, Marked("dup"));
    }
    int a = 1;
    int b = 2;
    int c = 3;
};

// The valid name comes before the NaN score, so the tracking test can show that one refused value
// costs the event its good properties as well.
struct Faulty {
    static void DescribeMembers(Engine::MemberList<Faulty>& m) {
        m.Field("name", &Faulty::name, Marked("name")).Field("score", &Faulty::score, Marked("score"));
    }
    std::string name = "ok";
    double score = std::numeric_limits<double>::quiet_NaN();
};

struct Crowd {
    static void DescribeMembers(Engine::MemberList<Crowd>& m) {
        // Binds the same field 33 times with the marks k0 to k32, giving 33 distinct keys from one
        // integer.
        for (int i = 0; i < 33; ++i) m.Field("v", &Crowd::value, Marked("k" + std::to_string(i)));
    }
    int value = 1;
};

// Registered below without members, which makes it a known type with nothing to collect.
struct Plain {
    int value = 1;
};

// Integers go by width, whatever the spelling: long and long long are both 64 bits here.
struct Spellings {
    static void DescribeMembers(Engine::MemberList<Spellings>& m) {
        // Only ll and l are reported. The unsigned 64-bit, signed char and unsigned short fields
        // are skipped, although Car's std::uint8_t and std::int16_t fields are accepted.
        m.Field("ll", &Spellings::ll, Marked("ll"))
            .Field("l", &Spellings::l, Marked("l"))
            .Field("ull", &Spellings::ull, Marked("ull"))
            .Field("sc", &Spellings::sc, Marked("sc"))
            .Field("us", &Spellings::us, Marked("us"));
    }
    long long ll = -(1LL << 40);
    long l = 1L << 40;
    unsigned long long ull = 1;
    signed char sc = -1;
    unsigned short us = 1;
};

}  // namespace SnapshotSample

namespace {
ENGINE_ASSEMBLY(SnapshotAssembly, "Analytics.SnapshotTests");
}
// Car names Vehicle as its base here, which is how the inherited wheels, fuel and speed are found
// when a Car is collected.
ENGINE_TYPE(SnapshotAssembly, SnapshotSample::Vehicle, Engine::WithMembers())
ENGINE_TYPE(SnapshotAssembly, SnapshotSample::Car, Engine::Base<SnapshotSample::Vehicle>(), Engine::WithMembers())
ENGINE_TYPE(SnapshotAssembly, SnapshotSample::Twice, Engine::WithMembers())
ENGINE_TYPE(SnapshotAssembly, SnapshotSample::Faulty, Engine::WithMembers())
ENGINE_TYPE(SnapshotAssembly, SnapshotSample::Crowd, Engine::WithMembers())
ENGINE_TYPE(SnapshotAssembly, SnapshotSample::Plain)
ENGINE_TYPE(SnapshotAssembly, SnapshotSample::Spellings, Engine::WithMembers())

namespace {

using namespace RuRoviVevuzivad::Analytics;
using Testing::AnalyticsFacadeTest;

// Returns the keys in the builder's own order, so comparisons against it check position as well as
// presence.
std::vector<std::string> Keys(const AnalyticsProperties& props) {
    std::vector<std::string> out;
    for (const auto& [key, value] : props.Values()) out.push_back(key);
    return out;
}

TEST(AnalyticsSnapshot, ReportsMarkedMembersOwnFirstWithTheirConvertedValues) {
    SnapshotSample::Car car;
    // Collecting through a base pointer must still find Car's members: the object's dynamic type
    // decides, not the pointer's static type.
    const SnapshotSample::Vehicle* asBase = &car;
    const AnalyticsProperties props = AnalyticsSnapshot::Collect(asBase);

    EXPECT_EQ(props.Error(), std::nullopt);
    // Own fields, then the base's (its private field unseen); then properties the same way, the
    // overriding one once, with the mark it inherits.
    EXPECT_EQ(Keys(props), (std::vector<std::string>{"plate", "tier", "paint", "dents", "ratio", "trips", "owner",
                                                     "wheels_copy", "wheels", "fuel", "speed", "label"}));
    const std::vector<std::pair<std::string, AnalyticsValue>> expected = {
        {"plate", std::string("AB-1")}, {"tier", std::int32_t{7}},     {"paint", std::int32_t{200}},
        {"dents", std::int32_t{-3}},    {"ratio", 1.5f},               {"trips", std::int64_t{1} << 40},
        {"owner", std::string("ann")},  {"wheels_copy", std::int32_t{9}}, {"wheels", std::int32_t{4}},
        {"fuel", 0.5},                  {"speed", std::int32_t{88}},   {"label", std::string("red")},
    };
    // Comparing AnalyticsValue objects checks the stored type along with the number: paint must
    // arrive as a 32-bit integer and fuel as a double.
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        AnalyticsValue got;
        ASSERT_TRUE(props.TryGet(key, got));
        EXPECT_EQ(got, value);
    }

    // Set values show up on the next collection through the same bindings.
    car.note = "hello";
    // A string of 2049 characters is too long to report: "owner" disappears from the second
    // collection, but no error is set, unlike with a NaN.
    car.owner = std::string(2049, 'x');
    const AnalyticsProperties again = AnalyticsSnapshot::Collect(&car);
    AnalyticsValue note;
    ASSERT_TRUE(again.TryGet("note", note));
    EXPECT_EQ(note, AnalyticsValue(std::string("hello")));
    EXPECT_FALSE(again.TryGet("owner", note));
    EXPECT_EQ(again.Error(), std::nullopt);
}

TEST(AnalyticsSnapshot, SameKeyKeepsFirstPlaceAndLastValue) {
    const SnapshotSample::Twice twice;
    const AnalyticsProperties props = AnalyticsSnapshot::Collect(&twice);
    EXPECT_EQ(Keys(props), (std::vector<std::string>{"dup", "other"}));
    AnalyticsValue dup;
    ASSERT_TRUE(props.TryGet("dup", dup));
    // Field a puts 1 under "dup", b adds "other", then c overwrites "dup" with 3 without moving it
    // behind "other".
    EXPECT_EQ(dup, AnalyticsValue(std::int32_t{3}));
}

TEST(AnalyticsSnapshot, SignedSixtyFourBitIntegersAreReportedUnderEitherSpelling) {
    const SnapshotSample::Spellings spellings;
    const AnalyticsProperties props = AnalyticsSnapshot::Collect(&spellings);
    EXPECT_EQ(Keys(props), (std::vector<std::string>{"ll", "l"}));
    AnalyticsValue got;
    ASSERT_TRUE(props.TryGet("ll", got));
    EXPECT_EQ(got, AnalyticsValue(-(std::int64_t{1} << 40)));
    ASSERT_TRUE(props.TryGet("l", got));
    EXPECT_EQ(got, AnalyticsValue(std::int64_t{1} << 40));
}

TEST(AnalyticsSnapshot, AbsentOrUndescribedTargetsGiveEmptyBuilders) {
    const SnapshotSample::Car* none = nullptr;
    EXPECT_EQ(AnalyticsSnapshot::Collect(none).Count(), 0u);
    const SnapshotSample::Plain plain;
    EXPECT_EQ(AnalyticsSnapshot::Collect(&plain).Count(), 0u);
    // A local type that was never registered is treated like a null target or a type without
    // members: the result is empty and nothing is thrown.
    struct Unregistered {
        int value = 1;
    } unknown;
    EXPECT_EQ(AnalyticsSnapshot::Collect(&unknown).Count(), 0u);
}

class AnalyticsSnapshotTrackTest : public AnalyticsFacadeTest {
protected:
    // The sink is set inside the startup step, before Initialize, so the client is ready and
    // delivers to it by the time a test body runs. LastError relies on this too, as it
    // dereferences the client.
    void SetUp() override {
        AnalyticsFacadeTest::SetUp();
        Startup([&] { Analytics::SetSink(sink); });
        Analytics::Initialize(Config());
        ASSERT_TRUE(Analytics::IsReady());
    }
    std::optional<std::string> LastError() const {
        return Internal::AnalyticsSubsystemAccess::Client(*Instance())->LastError();
    }
};

TEST_F(AnalyticsSnapshotTrackTest, TracksOneEventWithTheCollectedProperties) {
    const SnapshotSample::Twice twice;
    AnalyticsSnapshot::Track(&twice, "state_snapshot");
    const SnapshotSample::Plain plain;
    // An object without marked members still produces an event, just one with no properties.
    AnalyticsSnapshot::Track(&plain, "empty_snapshot");
    Deliver();

    EXPECT_EQ(Tracked(), (std::vector<std::string>{"state_snapshot", "empty_snapshot"}));
    const AnalyticsPropertyTable& props = Sent("state_snapshot")->Props();
    ASSERT_EQ(props.Count(), 2u);
    EXPECT_EQ(props[0].first, "dup");
    EXPECT_EQ(props[0].second, AnalyticsValue(std::int32_t{3}));
    EXPECT_EQ(Sent("state_snapshot")->EventVersion(), 1);
    EXPECT_EQ(Sent("empty_snapshot")->Props().Count(), 0u);
}

TEST_F(AnalyticsSnapshotTrackTest, AValueTheBuilderRefusesSpoilsTheWholeEvent) {
    struct Case {
        const char* name;
        std::function<void()> track;
    };
    const SnapshotSample::Faulty faulty;
    const SnapshotSample::Crowd crowd;
    const Case cases[] = {
        {"NaN double", [&] { AnalyticsSnapshot::Track(&faulty, "faulty_snapshot"); }},
        {"33 keys", [&] { AnalyticsSnapshot::Track(&crowd, "crowd_snapshot"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.track();
        // Track itself does not throw for a refused value; the failure can only be read from the
        // client's last error.
        EXPECT_EQ(LastError(), "invalid_property");
    }
    Deliver();
    // Neither event reaches the sink, not even in reduced form with the properties that were
    // valid.
    EXPECT_EQ(Tracked(), std::vector<std::string>{});
}

}  // namespace
