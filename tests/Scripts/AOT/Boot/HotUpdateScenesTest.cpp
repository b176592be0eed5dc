/*
 * Checks the two lookups of HotUpdateScenes against a four-entry list: IndexOf turns an exact,
 * case-sensitive name into its position or -1, and NameOf turns a position from 0 to 3 back into
 * the name, or nullopt outside that range.
 */
#include "Scripts/AOT/Boot/HotUpdateScenes.h"

#include <gtest/gtest.h>

namespace Velmo::AOT {
namespace {

TEST(HotUpdateScenes, IndexOfFindsListedNamesOnlyAndExactly) {
    const struct {
        const char* name;
        int index;
    } cases[] = {{"BootHotUpdate", 0}, {"Lobby", 1}, {"WeaponDuelPreview", 3}, {"", -1}, {"lobby", -1},
                 {"Boot", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HotUpdateScenes::IndexOf(c.name), c.index);
    }
}

TEST(HotUpdateScenes, NameOfIsNullOutsideTheList) {
    EXPECT_EQ(HotUpdateScenes::NameOf(3), "WeaponDuelPreview");
    EXPECT_EQ(HotUpdateScenes::NameOf(0), "BootHotUpdate");
    EXPECT_EQ(HotUpdateScenes::NameOf(4), std::nullopt);
    EXPECT_EQ(HotUpdateScenes::NameOf(-1), std::nullopt);
}

}  // namespace
}  // namespace Velmo::AOT
