/*
 * Keeps one process-wide record of device facts and hands it out through static getters and
 * setters. The first access of any kind builds the record from the host with uname and sysconf, so
 * a setter always overwrites a default and is never overwritten by one. String getters return
 * references into the live record, so a later set shows through a reference taken earlier. There
 * is no lock around the record.
 */
#include "Engine/Core/SystemInfo.h"

#include "Engine/Util/Guid.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace Engine {

namespace {

// Defaults describe the host the headless player runs on.
struct SystemInfoState {
    std::string deviceModel = "Velmo Headless Player";
    std::string deviceName;
    std::string operatingSystem;
    std::string deviceUniqueIdentifier;
    std::int32_t systemMemorySize = 0;
    std::string processorType;
    std::string graphicsDeviceName = "Null Device";
    GraphicsDeviceType graphicsDeviceType = GraphicsDeviceType::Null;
    std::string userAgent;

    SystemInfoState() {
        utsname host{};
        // When uname fails, the three host strings stay empty.
        if (uname(&host) == 0) {
            deviceName = host.nodename;
            operatingSystem = std::string(host.sysname) + " " + host.release;
            processorType = host.machine;
        }
        // sysconf gives -1 for a value it cannot tell; the memory size then stays 0.
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        // The product is formed in 64 bits before the shift to megabytes: 2097152 pages of 4096
        // bytes are 8589934592 bytes, which gives 8192.
        if (pages > 0 && pageSize > 0)
            systemMemorySize = static_cast<std::int32_t>((static_cast<long long>(pages) * pageSize) >> 20);
    }
};

SystemInfoState& State() {
    static SystemInfoState state;
    return state;
}

}  // namespace

const char* GraphicsDeviceTypeName(GraphicsDeviceType type) noexcept {
    switch (type) {
        case GraphicsDeviceType::Null: return "Null";
        case GraphicsDeviceType::OpenGLES3: return "OpenGLES3";
        case GraphicsDeviceType::OpenGLCore: return "OpenGLCore";
        case GraphicsDeviceType::Vulkan: return "Vulkan";
        case GraphicsDeviceType::Direct3D11: return "Direct3D11";
        case GraphicsDeviceType::Direct3D12: return "Direct3D12";
        case GraphicsDeviceType::Metal: return "Metal";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers that
    // check enum switches can report an enumerator that has no name here.
    return "Null";
}

const std::string& SystemInfo::UserAgent() { return State().userAgent; }
void SystemInfo::SetUserAgent(std::string value) { State().userAgent = std::move(value); }
const std::string& SystemInfo::DeviceModel() { return State().deviceModel; }
void SystemInfo::SetDeviceModel(std::string value) { State().deviceModel = std::move(value); }
const std::string& SystemInfo::DeviceName() { return State().deviceName; }
void SystemInfo::SetDeviceName(std::string value) { State().deviceName = std::move(value); }
const std::string& SystemInfo::OperatingSystem() { return State().operatingSystem; }
void SystemInfo::SetOperatingSystem(std::string value) { State().operatingSystem = std::move(value); }

const std::string& SystemInfo::DeviceUniqueIdentifier() {
    SystemInfoState& s = State();
    // Generated on the first read and then kept, so later reads agree. Setting an empty text makes
    // the next read generate a new one.
    if (s.deviceUniqueIdentifier.empty()) s.deviceUniqueIdentifier = Guid::NewGuid().ToString('N');
    return s.deviceUniqueIdentifier;
}
void SystemInfo::SetDeviceUniqueIdentifier(std::string value) { State().deviceUniqueIdentifier = std::move(value); }

std::int32_t SystemInfo::SystemMemorySize() { return State().systemMemorySize; }
void SystemInfo::SetSystemMemorySize(std::int32_t megabytes) { State().systemMemorySize = megabytes; }
const std::string& SystemInfo::ProcessorType() { return State().processorType; }
void SystemInfo::SetProcessorType(std::string value) { State().processorType = std::move(value); }
const std::string& SystemInfo::GraphicsDeviceName() { return State().graphicsDeviceName; }
void SystemInfo::SetGraphicsDeviceName(std::string value) { State().graphicsDeviceName = std::move(value); }
GraphicsDeviceType SystemInfo::GraphicsDeviceType() { return State().graphicsDeviceType; }
// Inside the class scope the method of the same name hides the enum, so the parameter type has to
// be qualified.
void SystemInfo::SetGraphicsDeviceType(Engine::GraphicsDeviceType type) { State().graphicsDeviceType = type; }

}  // namespace Engine
