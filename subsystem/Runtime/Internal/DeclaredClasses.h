// What SUBSYSTEM_DECLARE records beside a class's reflection record: a probe that tells, without an
// instance, whether one declared class really derives from another. Discovery compares that with
// the base each declaration names, to report a declaration that skips a declared ancestor (which
// silently breaks supersede). Filled during static initialisation; main thread only afterwards.
#pragma once

#include <typeindex>

namespace RuRoviVevuzivad::Subsystem::Internal {

struct DeclaredClass {
    std::type_index type;
    // Throws a null pointer to the class.
    void (*throwPointer)();
    // Whether the pointer thrown by that probe converts to a pointer to this class: the language's
    // own derived-to-base test, the only one that needs neither an object nor the class's name.
    bool (*catchesPointer)(void (*thrower)());
};

class DeclaredClasses {
public:
    template <class T>
    static bool Add() {
        Record({typeid(T), &ThrowPointer<T>, &CatchesPointer<T>});
        return true;
    }
    // The record of a class declared with SUBSYSTEM_DECLARE, or null.
    static const DeclaredClass* Find(std::type_index type);
    // Whether derived is, or publicly derives from, base.
    static bool Derives(const DeclaredClass& derived, const DeclaredClass& base) {
        return base.catchesPointer(derived.throwPointer);
    }

private:
    template <class T>
    [[noreturn]] static void ThrowPointer() {
        throw static_cast<T*>(nullptr);
    }
    template <class T>
    static bool CatchesPointer(void (*thrower)()) {
        try {
            thrower();
        } catch (T*) {
            return true;
        } catch (...) {
        }
        return false;
    }
    static void Record(DeclaredClass declared);
};

}  // namespace RuRoviVevuzivad::Subsystem::Internal
