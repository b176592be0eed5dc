/*
 * Checks the type registry against a small class hierarchy registered in two sample assemblies.
 * The sample classes come first, then the lines that register them, then tests that fetch a record
 * by its C++ type and query its names, hierarchy, attributes, construction and Tick. The two
 * sample assemblies are shared between the tests, so the expected lists depend on the order of the
 * registrations and on the options each one passes. Tests that define another assembly give it a
 * name of its own, which keeps the sample lists unchanged.
 */
#include "Engine/Code/MissingMethodException.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace ReflectionSample {

// Sets no AllowMultiple of its own. Root carries two of these, "first" and "second", and both must
// come back in that order.
struct Label : Engine::Attribute {
    explicit Label(std::string t) : text(std::move(t)) {}
    std::string text;
};
// Root carries one with value 3 and Middle one with value 4, so the value read shows whose
// declaration was used.
struct Once : Engine::Attribute {
    static constexpr bool AllowMultiple = false;
    explicit Once(int v) : value(v) {}
    int value;
};
// The constructor throws, which makes construction observable: a query that succeeds on a class
// carrying this attribute cannot have built it.
struct Rejecting : Engine::Attribute {
    explicit Rejecting(int) { throw Engine::ArgumentException("rejected", "value"); }
};

// The virtual destructor is needed because a test holds a created Leaf through a pointer to this
// interface and destroys it that way.
struct IProbe {
    virtual ~IProbe() = default;
    virtual int Probe() const = 0;
};
// Comes first among Root's bases and has a vtable and a data member, so it takes up the front of a
// Root object. It is not registered, which Orphan relies on.
struct Padding {
    virtual ~Padding() = default;
    double filler = 1.5;
};
// Multiple inheritance puts IProbe at a non-zero offset, so casts must adjust the pointer.
class Root : public Padding, public IProbe {
public:
    int Probe() const override { return 7; }
    virtual void Tick(float) {}
};
// Overrides Tick publicly and is therefore the nearest public declarer for itself and for Leaf.
class Middle : public Root {
public:
    void Tick(float) override {}
};
// Declares nothing, so whatever its record reports about Tick, Probe or attributes shows how
// inherited members are treated.
class Leaf : public Middle {};
class Hidden : public Root {
protected:
    // A protected constructor cannot be called from outside the class, so the record must report
    // no default constructor while the registration still compiles.
    Hidden() = default;
};
// Tick is private here because class members are private by default. C++ name lookup stops at this
// declaration and does not go on to the public one in Root.
class PrivateTick : public Root {
    void Tick(float) override {}
};
// Leaves Probe unimplemented, so the class is abstract although its registration passes no flag
// saying so.
class PureAbstract : public IProbe {};
struct Outer {
    struct Inner : Root {};
};
// Registered as NonPublic while its nested Inner is not, which separates being public from being
// visible.
struct Secret {
    struct Inner : Root {};
};
// Names Padding as its base, and Padding has no record to resolve to.
struct Orphan : Padding {};

}  // namespace ReflectionSample

namespace {
ENGINE_ASSEMBLY(FirstAssembly, "Reflection.First");
// The names after the assembly's own are its references. "Other" is just a name here; no assembly
// of that name is defined in these tests.
ENGINE_ASSEMBLY(SecondAssembly, "Reflection.Second", "Reflection.First", "Other");
}  // namespace

// The type lists expected in the first test follow the order of these lines, so moving or adding a
// registration means updating those lists and the count of 9.
ENGINE_TYPE(FirstAssembly, ReflectionSample::IProbe, Engine::Interface())
ENGINE_TYPE(FirstAssembly, ReflectionSample::Root, Engine::Implements<ReflectionSample::IProbe>(),
            Engine::WithAttribute<ReflectionSample::Label>(std::string("first")),
            Engine::WithAttribute<ReflectionSample::Once>(3),
            Engine::WithAttribute<ReflectionSample::Label>(std::string("second")))
ENGINE_TYPE(FirstAssembly, ReflectionSample::Middle, Engine::Base<ReflectionSample::Root>(),
            Engine::WithAttribute<ReflectionSample::Rejecting>(1),
            Engine::WithAttribute<ReflectionSample::Once>(4))
ENGINE_TYPE(SecondAssembly, ReflectionSample::Leaf, Engine::Base<ReflectionSample::Middle>())
ENGINE_TYPE(SecondAssembly, ReflectionSample::Hidden, Engine::Base<ReflectionSample::Root>())
ENGINE_TYPE(SecondAssembly, ReflectionSample::PrivateTick, Engine::Base<ReflectionSample::Root>())
ENGINE_TYPE(SecondAssembly, ReflectionSample::PureAbstract, Engine::Implements<ReflectionSample::IProbe>())
ENGINE_TYPE(SecondAssembly, ReflectionSample::Outer)
ENGINE_TYPE(SecondAssembly, ReflectionSample::Outer::Inner, Engine::NestedIn<ReflectionSample::Outer>(),
            Engine::Base<ReflectionSample::Root>())
ENGINE_TYPE(SecondAssembly, ReflectionSample::Secret, Engine::NonPublic())
ENGINE_TYPE(SecondAssembly, ReflectionSample::Secret::Inner, Engine::NestedIn<ReflectionSample::Secret>(),
            Engine::Base<ReflectionSample::Root>())
ENGINE_TYPE(SecondAssembly, ReflectionSample::Orphan, Engine::Base<ReflectionSample::Padding>())

namespace {

using namespace ReflectionSample;
using Engine::Reflection;

// EXPECT_NE records the failure but does not stop, and ASSERT_NE cannot be used in a function that
// returns a value. The throw ends the calling test before a null record is dereferenced.
const Engine::Type& Record(const Engine::Type* type) {
    EXPECT_NE(type, nullptr);
    if (!type) throw std::runtime_error("type not registered");
    return *type;
}

std::vector<std::string> Names(const std::vector<const Engine::Type*>& types) {
    std::vector<std::string> out;
    for (const auto* t : types) out.push_back(t->Name());
    return out;
}

TEST(Reflection, AssembliesKeepLoadOrderReferencesAndTypeOrder) {
    std::vector<std::string> order;
    // Other assemblies may be in the list too, so the test compares the relative position of the
    // two samples and not fixed indexes.
    for (const auto* assembly : Reflection::GetAssemblies()) order.push_back(assembly->Name());
    auto first = std::find(order.begin(), order.end(), "Reflection.First");
    auto second = std::find(order.begin(), order.end(), "Reflection.Second");
    ASSERT_NE(first, order.end());
    EXPECT_LT(first, second);

    // Defining a name that already exists must hand back the same object, not a second assembly.
    EXPECT_EQ(&Reflection::DefineAssembly("Reflection.First"), &FirstAssembly::Get());
    const Engine::Assembly& asm2 = SecondAssembly::Get();
    EXPECT_EQ(asm2.FullName(), "Reflection.Second, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null");
    EXPECT_TRUE(asm2.HasReference("Reflection.First"));
    // Reference names are compared with case.
    EXPECT_FALSE(asm2.HasReference("reflection.first"));
    EXPECT_EQ(Names(FirstAssembly::Get().GetTypes()), (std::vector<std::string>{"IProbe", "Root", "Middle"}));
    // Nine types are registered in this assembly. Secret is non-public and its Inner is hidden
    // with it, which leaves these seven.
    EXPECT_EQ(Names(asm2.GetExportedTypes()),
              (std::vector<std::string>{"Leaf", "Hidden", "PrivateTick", "PureAbstract", "Outer", "Inner", "Orphan"}));
    EXPECT_EQ(asm2.GetTypes().size(), 9u);
}

TEST(Reflection, RecordsNamesFlagsAndHierarchy) {
    const auto& inner = Record(Reflection::TypeOf<Outer::Inner>());
    EXPECT_EQ(inner.Name(), "Inner");
    // The C++ scope separators become dots: ReflectionSample::Outer::Inner is recorded as
    // ReflectionSample.Outer.Inner, and lookup by name uses the dotted form.
    EXPECT_EQ(inner.FullName(), "ReflectionSample.Outer.Inner");
    EXPECT_EQ(inner.DeclaringType(), Reflection::TypeOf<Outer>());
    EXPECT_TRUE(inner.IsVisible());
    EXPECT_EQ(&inner.GetAssembly(), &SecondAssembly::Get());
    EXPECT_EQ(Reflection::FindType(std::string_view("ReflectionSample.Outer.Inner")), &inner);

    const auto& secretInner = Record(Reflection::TypeOf<Secret::Inner>());
    // Inner itself is public, but visibility also depends on the enclosing type, and Secret is not
    // public.
    EXPECT_TRUE(secretInner.IsPublic());
    EXPECT_FALSE(secretInner.IsVisible());

    EXPECT_TRUE(Record(Reflection::TypeOf<IProbe>()).IsInterface());
    EXPECT_TRUE(Record(Reflection::TypeOf<PureAbstract>()).IsAbstract());
    EXPECT_FALSE(Record(Reflection::TypeOf<Leaf>()).IsAbstract());

    const auto& leaf = Record(Reflection::TypeOf<Leaf>());
    // Nearest base first. The chain leaves out the type itself and the interface that Root
    // implements.
    EXPECT_EQ(Names(leaf.BaseChain()), (std::vector<std::string>{"Middle", "Root"}));
    EXPECT_TRUE(leaf.IsSubclassOf(Record(Reflection::TypeOf<Root>())));
    // The subclass test is strict: a type is not a subclass of itself.
    EXPECT_FALSE(leaf.IsSubclassOf(leaf));
    // Leaf's registration names just Middle; the interface is declared on Root, two steps up, so
    // the check has to walk the bases.
    EXPECT_TRUE(leaf.IsAssignableTo(Record(Reflection::TypeOf<IProbe>())));
    EXPECT_FALSE(Record(Reflection::TypeOf<Outer>()).IsAssignableTo(Record(Reflection::TypeOf<IProbe>())));
}

TEST(Reflection, UnregisteredBaseIsATypeLoadFailure) {
    const auto& orphan = Record(Reflection::TypeOf<Orphan>());
    // The record for Orphan exists and can be fetched. The failure appears when its base is asked
    // for.
    EXPECT_THROW(orphan.BaseType(), Engine::TypeLoadException);

    // A separate assembly takes the error, so the type lists of the two samples stay readable for
    // the other tests.
    Engine::Assembly& broken = Reflection::DefineAssembly("Reflection.Broken");
    broken.SetTypeLoadError("module image is corrupt");
    try {
        broken.GetTypes();
        FAIL() << "expected a type-load failure";
    } catch (const Engine::TypeLoadException& e) {
        EXPECT_STREQ(e.what(), "module image is corrupt");
    }
}

TEST(Reflection, AttributesAreOwnFreshAndOrdered) {
    const auto& root = Record(Reflection::TypeOf<Root>());
    auto labels = root.GetCustomAttributes<Label>();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->text, "first");
    EXPECT_EQ(labels[1]->text, "second");
    // Both temporaries live until the end of the full expression, so different addresses really
    // mean two instances and not one freed block used again.
    EXPECT_NE(root.GetCustomAttribute<Label>().get(), root.GetCustomAttribute<Label>().get());
    // Two Label attributes and one Once.
    EXPECT_EQ(root.GetCustomAttributes().size(), 3u);

    // Declarations are not inherited, and only the requested class is built.
    const auto& leaf = Record(Reflection::TypeOf<Leaf>());
    EXPECT_EQ(leaf.GetCustomAttribute<Once>(), nullptr);
    EXPECT_FALSE(leaf.IsDefined<Label>());
    const auto& middle = Record(Reflection::TypeOf<Middle>());
    // Middle also carries Rejecting, so getting the value 4 here shows that the throwing attribute
    // was left unbuilt.
    EXPECT_EQ(middle.GetCustomAttribute<Once>()->value, 4);
    EXPECT_TRUE(middle.IsDefined<Rejecting>());
    EXPECT_THROW(middle.GetCustomAttribute<Rejecting>(), Engine::ArgumentException);
    // Asking for every attribute builds Rejecting as well, and its exception reaches the caller.
    EXPECT_THROW(middle.GetCustomAttributes(), Engine::ArgumentException);
}

TEST(Reflection, FactoryCastsThroughRegisteredBasesAndInterfaces) {
    // The cast follows the registered links Leaf, Middle, Root, IProbe. Because IProbe is not at
    // the start of the object, an unadjusted pointer would make the Probe call below go wrong.
    auto probe = Record(Reflection::TypeOf<Leaf>()).CreateInstanceAs<IProbe>();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->Probe(), 7);
    EXPECT_NE(dynamic_cast<Leaf*>(probe.get()), nullptr);

    // An unrelated target type gives null and does not throw, unlike a missing constructor below.
    EXPECT_EQ(Record(Reflection::TypeOf<Leaf>()).CreateInstanceAs<Outer>(), nullptr);
    const auto& hidden = Record(Reflection::TypeOf<Hidden>());
    EXPECT_FALSE(hidden.HasDefaultConstructor());
    EXPECT_THROW(hidden.CreateInstance(), Engine::MissingMethodException);
    EXPECT_FALSE(Record(Reflection::TypeOf<IProbe>()).HasDefaultConstructor());
}

TEST(Reflection, PublicTickIsTracedToItsDeclaringClass) {
    struct Case {
        const Engine::Type* type;
        bool hasTick;
        // Read just when hasTick is true. Rows without a Tick put typeid(void) here as a filler.
        std::type_index declarer;
        bool own;
    };
    // Leaf and Hidden inherit a public Tick: they have one, but its declarer is a base and own is
    // false.
    const Case cases[] = {
        {Reflection::TypeOf<Root>(), true, typeid(Root), true},
        {Reflection::TypeOf<Middle>(), true, typeid(Middle), true},
        {Reflection::TypeOf<Leaf>(), true, typeid(Middle), false},
        {Reflection::TypeOf<Hidden>(), true, typeid(Root), false},
        // A private override is not public: lookup from outside finds none.
        {Reflection::TypeOf<PrivateTick>(), false, typeid(void), false},
        {Reflection::TypeOf<Outer>(), false, typeid(void), false},
    };
    for (const auto& c : cases) {
        const auto& type = Record(c.type);
        SCOPED_TRACE(type.Name());
        EXPECT_EQ(type.HasPublicTick(), c.hasTick);
        // TickDeclaringType is dereferenced, so it is read just for rows where a declarer is
        // expected.
        if (c.hasTick) {
            EXPECT_EQ(*type.TickDeclaringType(), c.declarer);
        }
        EXPECT_EQ(type.DeclaresOwnTick(), c.own);
    }
}

TEST(Reflection, SecondRegistrationOfAClassKeepsTheFirst) {
    Engine::Testing::LogCapture log;
    // Reuses Leaf's C++ type under another name and assembly. The type identity decides what
    // counts as a duplicate, not the name.
    Engine::Type::Definition def{typeid(Leaf)};
    def.fullName = "Elsewhere::Leaf";
    const auto& kept = Reflection::AddType(Reflection::DefineAssembly("Reflection.Third"), std::move(def));
    EXPECT_EQ(&kept, Reflection::TypeOf<Leaf>());
    EXPECT_EQ(kept.FullName(), "ReflectionSample.Leaf");
    // The assembly has been created by now, but the refused definition must not show up in its
    // type list.
    EXPECT_TRUE(Reflection::DefineAssembly("Reflection.Third").GetTypes().empty());
    EXPECT_TRUE(log.Contains("registered twice", Engine::LogType::Warning));
}

}  // namespace
