// Engine::MethodInfo: the reflection record of one public static method of a registered class
// (registered with Engine::StaticMethod / ENGINE_STATIC_METHOD, TypeRegistrar.h), with its name,
// parameter types and an invoker. Records live with their Type for the whole process.
// Arguments and the result travel boxed in std::any by exact (decayed) parameter type; a void
// method gives an empty any. Main thread only.
#pragma once

#include <any>
#include <string>
#include <typeindex>
#include <vector>

namespace Engine {

class MethodInfo {
public:
    // Calls the method with arguments already checked against the parameter types.
    using Invoker = std::any (*)(std::vector<std::any>& args);

    MethodInfo(std::string name, std::vector<std::type_index> parameterTypes, Invoker invoker)
        : _name(std::move(name)), _parameterTypes(std::move(parameterTypes)), _invoker(invoker) {}

    const std::string& Name() const noexcept { return _name; }
    const std::vector<std::type_index>& ParameterTypes() const noexcept { return _parameterTypes; }

    // Invokes the method without a target. Throws TargetParameterCountException when the number of
    // arguments differs, ArgumentException when an argument is not of its parameter's exact type;
    // whatever the method itself throws passes through unchanged.
    std::any Invoke(std::vector<std::any> args = {}) const;

private:
    std::string _name;
    std::vector<std::type_index> _parameterTypes;
    Invoker _invoker;
};

}  // namespace Engine
