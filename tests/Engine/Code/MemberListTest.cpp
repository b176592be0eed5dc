/*
 * Checks that classes can describe their members and have them read back through reflection. Base
 * and Sample list their members in DescribeMembers, the ENGINE_TYPE lines register both types with
 * those lists, and the tests find an entry by name and read it from an object passed as an untyped
 * pointer. The static count is shared by all tests, and none of them changes it.
 */
#include "Engine/Code/MemberList.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Util/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace MemberSample {

struct Tag : Engine::Attribute {
    static constexpr bool AllowMultiple = false;
    explicit Tag(std::string t) : text(std::move(t)) {}
    std::string text;
};

enum class Color : std::uint8_t { Red = 2 };
// UINT64_MAX lies above the largest signed 64-bit value, which the fitsInt64 check below relies
// on.
enum class Huge : std::uint64_t { Max = UINT64_MAX };

class Base {
public:
    virtual ~Base() = default;
    static void DescribeMembers(Engine::MemberList<Base>& m) {
        // Level carries a Tag here but not in Sample's list, so the tests can tell whether
        // attributes leak from a base member to its override.
        m.Field("baseValue", &Base::baseValue).Property("Level", &Base::Level, Engine::WithAttribute<Tag>("lvl"));
    }
    virtual int Level() const { return 1; }
    int baseValue = 5;
};

class Sample : public Base {
public:
    // Being a member of the class, this function may take the address of private members such as
    // _secret and Hidden. A member pointer does not reveal its access, so Private and Protected
    // are given as options. The order of the calls is the order the first test expects.
    static void DescribeMembers(Engine::MemberList<Sample>& m) {
        m.Field("_secret", &Sample::_secret, Engine::Private(), Engine::WithAttribute<Tag>("s"))
            .Field("count", &Sample::count)
            .Field("maybe", &Sample::maybe)
            .Field("color", &Sample::color)
            .Field("huge", &Sample::huge)
            .Field("owned", &Sample::owned)
            .Property("Level", &Sample::Level, Engine::Override())
            .Property("Hidden", &Sample::Hidden)
            .Property("Item", &Sample::Item)
            .Property("Total", &Sample::Total)
            .WriteOnlyProperty("Sink", Engine::Protected());
    }
    int Level() const override { return 9; }
    static int count;
    std::optional<std::string> maybe;
    Color color = Color::Red;
    Huge huge = Huge::Max;
    std::unique_ptr<int> owned;

private:
    std::string Hidden() { return "h"; }
    int Item(int i) const { return i; }
    static int Total() { return 3; }
    std::string _secret = "x";
};
// A static data member that is not inline needs this one definition outside the class.
int Sample::count = 4;

}  // namespace MemberSample

namespace {
ENGINE_ASSEMBLY(MemberAssembly, "Reflection.Members");
}
ENGINE_TYPE(MemberAssembly, MemberSample::Base, Engine::WithMembers())
ENGINE_TYPE(MemberAssembly, MemberSample::Sample, Engine::Base<MemberSample::Base>(), Engine::WithMembers())

namespace {

using namespace MemberSample;
using Engine::MemberAccess;
using Engine::MemberKind;

const Engine::MemberInfo& Member(const Engine::Type& type, const std::string& name) {
    for (const auto& m : type.GetMembers())
        if (m.Name() == name) return m;
    // Throwing with the missing name ends the test at a mistyped lookup and says which name it
    // was.
    throw std::out_of_range(name);
}

TEST(MemberList, RecordsMembersInDeclarationOrderWithTheirShape) {
    const Engine::Type* type = Engine::Reflection::TypeOf<Sample>();
    ASSERT_NE(type, nullptr);
    std::vector<std::string> names;
    for (const auto& m : type->GetMembers()) names.push_back(m.Name());
    // Comparing the whole list checks the order and also that nothing is missing or extra.
    EXPECT_EQ(names, (std::vector<std::string>{"_secret", "count", "maybe", "color", "huge", "owned", "Level",
                                               "Hidden", "Item", "Total", "Sink"}));

    EXPECT_EQ(Member(*type, "_secret").Access(), MemberAccess::Private);
    EXPECT_EQ(Member(*type, "Sink").Access(), MemberAccess::Protected);
    EXPECT_EQ(Member(*type, "count").Access(), MemberAccess::Public);
    EXPECT_TRUE(Member(*type, "count").IsStatic());
    EXPECT_TRUE(Member(*type, "Total").IsStatic());
    EXPECT_FALSE(Member(*type, "maybe").IsStatic());
    EXPECT_EQ(Member(*type, "Level").Kind(), MemberKind::Property);
    EXPECT_TRUE(Member(*type, "Level").IsOverride());
    EXPECT_TRUE(Member(*type, "Item").IsIndexed());
    // Item takes an int, so it cannot be read as a plain value without an index.
    EXPECT_FALSE(Member(*type, "Item").CanRead());
    EXPECT_FALSE(Member(*type, "Sink").CanRead());
    EXPECT_THROW(Member(*type, "Sink").GetValue(nullptr), Engine::InvalidOperationException);

    EXPECT_EQ(Member(*type, "_secret").GetCustomAttribute<Tag>()->text, "s");
    EXPECT_FALSE(Member(*type, "Level").IsDefined<Tag>());
    EXPECT_TRUE(Member(*Engine::Reflection::TypeOf<Base>(), "Level").IsDefined<Tag>());
    // Members belong to the declaring class only.
    EXPECT_EQ(Engine::Reflection::TypeOf<Base>()->GetMembers().size(), 2u);
}

TEST(MemberList, ReadBoxesValuesByExactTypeAndTellsAbsentOnes) {
    const Engine::Type& type = *Engine::Reflection::TypeOf<Sample>();
    Sample sample;
    // any_cast demands the exact stored type, so a value boxed as something else, such as a const
    // char*, would throw here.
    EXPECT_EQ(std::any_cast<std::string>(Member(type, "_secret").GetValue(&sample)), "x");
    // Static members need no object, which is why null is enough for count and Total.
    EXPECT_EQ(std::any_cast<int>(Member(type, "count").GetValue(nullptr)), 4);
    EXPECT_EQ(std::any_cast<int>(Member(type, "Total").GetValue(nullptr)), 3);
    EXPECT_EQ(std::any_cast<std::string>(Member(type, "Hidden").GetValue(&sample)), "h");
    EXPECT_EQ(std::any_cast<int>(Member(type, "Level").GetValue(&sample)), 9);

    // An optional is unwrapped when read: without a value the result is an empty any, and with one
    // it holds the string itself, not the optional.
    EXPECT_FALSE(Member(type, "maybe").GetValue(&sample).has_value());
    sample.maybe = "m";
    EXPECT_EQ(std::any_cast<std::string>(Member(type, "maybe").GetValue(&sample)), "m");

    const auto color = std::any_cast<Engine::BoxedEnum>(Member(type, "color").GetValue(&sample));
    EXPECT_EQ(color.type, std::type_index(typeid(Color)));
    EXPECT_EQ(color.value, 2);
    EXPECT_TRUE(color.fitsInt64);
    EXPECT_FALSE(std::any_cast<Engine::BoxedEnum>(Member(type, "huge").GetValue(&sample)).fitsInt64);

    // A value that cannot be copied is handed out by reference.
    sample.owned = std::make_unique<int>(1);
    // std::any only stores copyable types, so a unique_ptr is boxed as a reference wrapper. It
    // refers into sample and must not be used after sample is gone.
    const std::any owned = Member(type, "owned").GetValue(&sample);
    EXPECT_EQ(&std::any_cast<std::reference_wrapper<const std::unique_ptr<int>>>(owned).get(), &sample.owned);
}

TEST(MemberList, BaseUpcastReachesTheBaseSubobject) {
    const Engine::Type& type = *Engine::Reflection::TypeOf<Sample>();
    ASSERT_NE(type.BaseUpcast(), nullptr);
    EXPECT_EQ(Engine::Reflection::TypeOf<Base>()->BaseUpcast(), nullptr);
    Sample sample;
    // 11 differs from the default of 5, so reading it back proves that the value came from this
    // very object.
    sample.baseValue = 11;
    // The upcast works on untyped pointers, so it must be given a real Sample. Base's members have
    // to be read through the pointer it returns, not through the Sample pointer.
    void* base = type.BaseUpcast()(&sample);
    EXPECT_EQ(std::any_cast<int>(Member(*Engine::Reflection::TypeOf<Base>(), "baseValue").GetValue(base)), 11);
}

}  // namespace
