// Engine::Object: the base of every engine-owned object (entities and components): an
// instance id, a name and flags. Objects are owned by the engine; callers hold borrowed raw
// pointers, valid until the object is destroyed. IsAlive (or ObjectRef) tells whether a pointer
// kept across frames still names a live object. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace Engine {

// How an object shows in tools and whether it is saved; stored and reported, nothing more, since
// this engine has no scene view and saves nothing.
enum class ObjectFlags : std::uint32_t {
    None = 0,
    HiddenInScene = 1,
    HiddenInEditor = 2,
    NotSavedInEditor = 4,
    NotEditable = 8,
    NotSavedInBuild = 16,
    KeptWhenUnused = 32,
    NeverSaved = 52,
    HiddenAndNeverSaved = 61,
};

constexpr ObjectFlags operator|(ObjectFlags a, ObjectFlags b) {
    return static_cast<ObjectFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr ObjectFlags operator&(ObjectFlags a, ObjectFlags b) {
    return static_cast<ObjectFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr bool HasAnyFlag(ObjectFlags value, ObjectFlags flags) {
    return (static_cast<std::uint32_t>(value) & static_cast<std::uint32_t>(flags)) != 0;
}

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    // Unique for the life of the process, never reused.
    std::int32_t InstanceId() const noexcept { return _instanceId; }
    const std::string& Name() const noexcept { return _name; }
    void SetName(std::string name) { _name = std::move(name); }
    Engine::ObjectFlags Flags() const noexcept { return _flags; }
    void SetFlags(Engine::ObjectFlags flags) noexcept { _flags = flags; }

protected:
    explicit Object(std::string name = {});

private:
    std::int32_t _instanceId;
    std::string _name;
    Engine::ObjectFlags _flags = Engine::ObjectFlags::None;
};

// Destroys an entity (with its components) or a single component at the end of the current
// frame (step 5 of the frame order; the next frame's when called outside one). Until then the object
// stays alive and keeps its Update for this frame. Null or already destroyed: nothing happens.
void Destroy(Object* object);
// Destroys at once: OnDestroy runs, routines stop and the memory is freed before the call returns.
void DestroyNow(Object* object);
// Whether object names a live engine object. Safe on dangling pointers; a pointer whose memory
// was reused by a newer object reports that object, so prefer ObjectRef when holding across frames.
bool IsAlive(const Object* object);
// Whether the object with this id is still alive.
bool IsAliveId(std::int32_t instanceId);

// A borrowed pointer that also remembers the instance id, so it never names a newer object that
// happens to reuse the memory. Get() is null once the object is destroyed.
template <typename T>
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(T* object) : _object(object), _id(object ? object->InstanceId() : 0) {}  // NOLINT
    T* Get() const { return _object && IsAliveId(_id) ? _object : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const { return Get(); }
    void Reset() { _object = nullptr, _id = 0; }

private:
    T* _object = nullptr;
    std::int32_t _id = 0;
};

}  // namespace Engine
