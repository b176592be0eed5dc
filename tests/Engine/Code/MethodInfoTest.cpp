/*
 * Checks looking up static methods by name, calling them with boxed arguments, and finding types
 * by assembly-qualified name. The sample Counter is registered with its methods in one assembly,
 * while a second assembly stays without types to test lookups in the wrong place. Counter::calls
 * is shared by the whole process, and Add raises it, so it shows whether a call really reached the
 * method.
 */
#include "Engine/Code/AmbiguousMatchException.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Code/TargetParameterCountException.h"
#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Util/Exception.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

namespace MethodSample {

struct Counter {
    static int calls;
    static void Reset() { calls = 0; }
    static int Add(int a, int b) {
        ++calls;
        return a + b;
    }
    static std::string Echo(const std::string& text) { return "<" + text + ">"; }
    static void Fail() { throw Engine::InvalidOperationException("refused"); }
    static void Pick(int) {}
    static void Pick(const std::string&) {}
};
int Counter::calls = 0;

}  // namespace MethodSample

namespace {
ENGINE_ASSEMBLY(MethodAssembly, "Methods.Sample");
ENGINE_ASSEMBLY(OtherAssembly, "Methods.Other");
}  // namespace

// Pick is overloaded, so each cast selects one signature. Both are registered under the same name,
// which makes a lookup by name alone ambiguous.
ENGINE_TYPE(MethodAssembly, MethodSample::Counter, ENGINE_STATIC_METHOD(MethodSample::Counter, Reset),
            ENGINE_STATIC_METHOD(MethodSample::Counter, Add), ENGINE_STATIC_METHOD(MethodSample::Counter, Echo),
            ENGINE_STATIC_METHOD(MethodSample::Counter, Fail),
            Engine::StaticMethod<static_cast<void (*)(int)>(&MethodSample::Counter::Pick)>("Pick"),
            Engine::StaticMethod<static_cast<void (*)(const std::string&)>(&MethodSample::Counter::Pick)>("Pick"))

namespace {

const Engine::Type& Counter() {
    const Engine::Type* type = Engine::Reflection::TypeOf<MethodSample::Counter>();
    EXPECT_NE(type, nullptr);
    return *type;
}

}  // namespace

TEST(MethodInfo, FindsPublicStaticMethodsByExactName) {
    std::vector<std::string> names;
    for (const Engine::MethodInfo* method : Counter().GetMethods()) names.push_back(method->Name());
    // The methods come back in the order of registration, and both overloads of Pick are listed.
    EXPECT_EQ(names, (std::vector<std::string>{"Reset", "Add", "Echo", "Fail", "Pick", "Pick"}));

    const Engine::MethodInfo* add = Counter().GetMethod("Add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->ParameterTypes(), (std::vector<std::type_index>{typeid(int), typeid(int)}));
    EXPECT_EQ(Counter().GetMethod("add"), nullptr);
    EXPECT_EQ(Counter().GetMethod("Missing"), nullptr);
    EXPECT_THROW(Counter().GetMethod("Pick"), Engine::AmbiguousMatchException);
}

TEST(MethodInfo, InvokesWithBoxedArgumentsAndResult) {
    // Starting from 5 makes the effect of Reset visible; a void method then returns an empty any.
    MethodSample::Counter::calls = 5;
    EXPECT_FALSE(Counter().GetMethod("Reset")->Invoke().has_value());
    EXPECT_EQ(MethodSample::Counter::calls, 0);

    EXPECT_EQ(std::any_cast<int>(Counter().GetMethod("Add")->Invoke({2, 40})), 42);
    // Reset left the count at 0, so 1 means that Add ran exactly once.
    EXPECT_EQ(MethodSample::Counter::calls, 1);
    // The argument is wrapped in std::string because a bare literal would be boxed as const char*,
    // which is not the parameter's type.
    EXPECT_EQ(std::any_cast<std::string>(Counter().GetMethod("Echo")->Invoke({std::string("table")})), "<table>");
}

TEST(MethodInfo, RefusesArgumentsTheParametersDoNotTake) {
    const Engine::MethodInfo& add = *Counter().GetMethod("Add");
    EXPECT_THROW(add.Invoke(), Engine::TargetParameterCountException);
    EXPECT_THROW(add.Invoke({1, 2, 3}), Engine::TargetParameterCountException);
    EXPECT_THROW(add.Invoke({1, std::string("2")}), Engine::ArgumentException);
    // An empty any has no type at all, so it does not match the string parameter even though the
    // number of arguments is right.
    EXPECT_THROW(Counter().GetMethod("Echo")->Invoke({std::any()}), Engine::ArgumentException);
    // A narrower or wider number is not converted.
    EXPECT_THROW(add.Invoke({1, 2L}), Engine::ArgumentException);
    // Still 0 means that no refused call got as far as Add. This needs a count of 0 when the test
    // starts.
    EXPECT_EQ(MethodSample::Counter::calls, 0);
}

TEST(MethodInfo, AnErrorOfTheMethodPassesUnchanged) {
    // The caller sees the method's own exception type, not a wrapper around it.
    EXPECT_THROW(Counter().GetMethod("Fail")->Invoke(), Engine::InvalidOperationException);
}

TEST(Reflection, FindsTypesByAssemblyQualifiedName) {
    const Engine::Type* counter = &Counter();
    // Spaces around the parts are ignored, and so are the version and culture after the assembly
    // name. Without an assembly name the type is still found, but a named assembly must be the one
    // that holds it, and letter case counts.
    const struct {
        const char* name;
        const Engine::Type* expected;
    } cases[] = {
        {"MethodSample.Counter, Methods.Sample", counter},
        {"  MethodSample.Counter ,Methods.Sample , Version=1.0.0.0, Culture=neutral", counter},
        {"MethodSample.Counter", counter},
        {"MethodSample.Counter, Methods.Other", nullptr},
        {"MethodSample.Counter, Methods.Missing", nullptr},
        {"MethodSample.counter, Methods.Sample", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Engine::Reflection::FindQualifiedType(c.name), c.expected);
    }
    EXPECT_EQ(OtherAssembly::Get().FindType("MethodSample.Counter"), nullptr);
    EXPECT_EQ(MethodAssembly::Get().FindType("MethodSample.Counter"), counter);
}
