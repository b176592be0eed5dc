// Engine::UI::Slider: a horizontal bar whose value lies between a minimum and a maximum (0 and 1 at
// creation). The value is kept inside the range whenever the value or a bound changes; a NaN value
// is refused and the value stays. Drawn as a progress bar by TerminalView. Main thread only.
#pragma once

#include "Engine/UI/Selectable.h"

namespace Engine::UI {

class Slider : public Selectable {
public:
    Slider() = default;

    float MinValue() const noexcept { return _minValue; }
    float MaxValue() const noexcept { return _maxValue; }
    float Value() const noexcept { return _value; }
    void SetMinValue(float minValue);
    void SetMaxValue(float maxValue);
    void SetValue(float value);
    // Where the value stands between the bounds, 0..1; 0 when the bounds are equal.
    float NormalizedValue() const noexcept;

private:
    void Clamp();

    float _minValue = 0.0f;
    float _maxValue = 1.0f;
    float _value = 0.0f;
};

}  // namespace Engine::UI
