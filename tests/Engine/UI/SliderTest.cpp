/*
 * Checks that a slider keeps its value between its two bounds, whichever order they are in, and
 * reports it as a fraction of the way from min to max.
 */
#include "Engine/UI/Slider.h"

#include "Engine/Objects/Entity.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Engine::UI::Slider;

TEST(Slider, KeepsTheValueInsideItsRange) {
    struct Case {
        const char* name;
        float min, max, value;
        float expectValue, expectNormalized;
    };
    // The fraction is (value - min) / (max - min): 15 in 10..20 gives 0.5, and 0.25 with bounds 1
    // and 0 gives -0.75 / -1 = 0.75. Equal bounds would divide by zero, so 0 is expected there.
    const Case cases[] = {
        {"inside", 0, 1, 0.25f, 0.25f, 0.25f},
        {"above", 0, 1, 1.5f, 1, 1},
        {"below", 0, 1, -2, 0, 0},
        {"offset range", 10, 20, 15, 15, 0.5f},
        {"equal bounds", 3, 3, 7, 3, 0},
        {"reversed bounds", 1, 0, 0.25f, 0.25f, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* slider = Engine::Entity::Create()->AddComponent<Slider>();
        slider->SetMinValue(c.min);
        slider->SetMaxValue(c.max);
        slider->SetValue(c.value);
        EXPECT_FLOAT_EQ(slider->Value(), c.expectValue);
        EXPECT_FLOAT_EQ(slider->NormalizedValue(), c.expectNormalized);
    }
}

TEST(Slider, MovingABoundPullsTheValueAlongAndNaNIsRefused) {
    auto* slider = Engine::Entity::Create()->AddComponent<Slider>();
    slider->SetValue(0.8f);
    slider->SetMaxValue(0.5f);
    EXPECT_FLOAT_EQ(slider->Value(), 0.5f);
    slider->SetMinValue(0.6f);  // reversed now: the range is 0.5..0.6
    EXPECT_FLOAT_EQ(slider->Value(), 0.5f);

    // NaN compares false with everything, so a clamp made of plain comparisons could let it in.
    // Both setters must keep the old number.
    slider->SetValue(std::numeric_limits<float>::quiet_NaN());
    slider->SetMaxValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(slider->Value(), 0.5f);
    EXPECT_FLOAT_EQ(slider->MaxValue(), 0.5f);
}

}  // namespace
