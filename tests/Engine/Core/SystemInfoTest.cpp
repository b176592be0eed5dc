/*
 * Checks the process-wide graphics device type, which starts as Null and keeps what was last set,
 * and the text name given to each listed device type.
 */
#include "Engine/Core/SystemInfo.h"

#include <gtest/gtest.h>

using Engine::GraphicsDeviceType;
using Engine::SystemInfo;

TEST(SystemInfo, HeadlessPlayerRendersWithTheNullDevice) {
    // The default has to be read before the setter below runs, because the setting is static and
    // would already hold Vulkan.
    EXPECT_EQ(SystemInfo::GraphicsDeviceType(), GraphicsDeviceType::Null);
    SystemInfo::SetGraphicsDeviceType(GraphicsDeviceType::Vulkan);
    EXPECT_EQ(SystemInfo::GraphicsDeviceType(), GraphicsDeviceType::Vulkan);
}

TEST(SystemInfo, GraphicsDeviceTypeNamesAreTheEnumeratorSpellings) {
    const std::pair<GraphicsDeviceType, const char*> cases[] = {
        {GraphicsDeviceType::Null, "Null"},
        {GraphicsDeviceType::OpenGLES3, "OpenGLES3"},
        {GraphicsDeviceType::OpenGLCore, "OpenGLCore"},
        {GraphicsDeviceType::Vulkan, "Vulkan"},
        {GraphicsDeviceType::Direct3D11, "Direct3D11"},
        {GraphicsDeviceType::Direct3D12, "Direct3D12"},
        {GraphicsDeviceType::Metal, "Metal"},
    };
    for (const auto& [type, name] : cases) EXPECT_STREQ(Engine::GraphicsDeviceTypeName(type), name);
}
