#include "Engine/UI/Slider.h"

#include <algorithm>
#include <cmath>

namespace Engine::UI {

void Slider::SetMinValue(float minValue) {
    if (std::isnan(minValue)) return;
    _minValue = minValue;
    Clamp();
}

void Slider::SetMaxValue(float maxValue) {
    if (std::isnan(maxValue)) return;
    _maxValue = maxValue;
    Clamp();
}

void Slider::SetValue(float value) {
    if (std::isnan(value)) return;
    _value = value;
    Clamp();
}

float Slider::NormalizedValue() const noexcept {
    if (_maxValue == _minValue) return 0.0f;
    return std::clamp((_value - _minValue) / (_maxValue - _minValue), 0.0f, 1.0f);
}

void Slider::Clamp() {
    // Reversed bounds still describe a range; keep the value inside it rather than at one end.
    _value = std::clamp(_value, std::min(_minValue, _maxValue), std::max(_minValue, _maxValue));
}

}  // namespace Engine::UI
