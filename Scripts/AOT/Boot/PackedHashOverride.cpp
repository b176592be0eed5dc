/*
 * Keeps one optional text for the whole process in a function-local static and passes it on
 * request to a method found by reflection. Set has to come before ApplyToNetwork, which otherwise
 * finds nothing to hand over.
 */
#include "Scripts/AOT/Boot/PackedHashOverride.h"

#include "Engine/Code/Reflection.h"
#include "Engine/Log/Log.h"
#include "Scripts/AOT/Boot/Internal/PackedHashOverrideRules.h"

#include <any>
#include <vector>

namespace Velmo::AOT {

namespace {

std::optional<std::string>& TextSlot() {
    static std::optional<std::string> text;
    return text;
}

}  // namespace

namespace Internal {

void HandOverPackedHashTable(const std::optional<std::string>& text, std::string_view qualifiedTypeName,
                             std::string_view methodName) {
    // Null and "" both end here, before any lookup, so no warning appears when there is simply no
    // table.
    if (!text || text->empty()) return;
    const Engine::Type* manager = Engine::Reflection::FindQualifiedType(qualifiedTypeName);
    const Engine::MethodInfo* method = manager ? manager->GetMethod(methodName) : nullptr;
    if (!method) {
        Engine::Log::Warning("[PackedHashOverride] 当前 NetworkManager 还不能接收类型表，退回包内 Resources。");
        return;
    }
    std::vector<std::any> args;
    // A copy goes into the arguments, so moving them into Invoke leaves the slot's text intact.
    args.emplace_back(*text);
    method->Invoke(std::move(args));
}

}  // namespace Internal

const std::optional<std::string>& PackedHashOverride::Text() { return TextSlot(); }

void PackedHashOverride::Set(std::optional<std::string> text) { TextSlot() = std::move(text); }

void PackedHashOverride::Clear() { TextSlot().reset(); }

void PackedHashOverride::ApplyToNetwork() {
    Internal::HandOverPackedHashTable(TextSlot(), NetworkManagerTypeName, UsePackedHashTableMethod);
}

}  // namespace Velmo::AOT
