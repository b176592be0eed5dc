// Engine::SystemInfo: what the device reports about itself. The player fills in plausible
// defaults from the host; tests set the values they need. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace Engine {

// The graphics API the device renders with; the headless player renders nothing (Null).
enum class GraphicsDeviceType { Null, OpenGLES3, OpenGLCore, Vulkan, Direct3D11, Direct3D12, Metal };

// The enumerator's own spelling ("Null", "OpenGLES3", ...).
const char* GraphicsDeviceTypeName(GraphicsDeviceType type) noexcept;

class SystemInfo {
public:
    static const std::string& DeviceModel();
    static void SetDeviceModel(std::string value);
    static const std::string& DeviceName();
    static void SetDeviceName(std::string value);
    static const std::string& OperatingSystem();
    static void SetOperatingSystem(std::string value);
    // Stable for the device; a random 32-hex-digit text until one is set.
    static const std::string& DeviceUniqueIdentifier();
    static void SetDeviceUniqueIdentifier(std::string value);
    // Megabytes of system memory.
    static std::int32_t SystemMemorySize();
    static void SetSystemMemorySize(std::int32_t megabytes);
    static const std::string& ProcessorType();
    static void SetProcessorType(std::string value);
    static const std::string& GraphicsDeviceName();
    static void SetGraphicsDeviceName(std::string value);
    static Engine::GraphicsDeviceType GraphicsDeviceType();  // default Null
    // The browser's user agent in the web player; "" elsewhere (no browser, no user agent).
    static const std::string& UserAgent();
    static void SetUserAgent(std::string value);
    static void SetGraphicsDeviceType(Engine::GraphicsDeviceType type);
};

}  // namespace Engine
