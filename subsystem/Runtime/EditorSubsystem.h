// EditorSubsystem: base of subsystems with the Editor lifetime (editor-side tools; the run-time manager never creates one).
#pragma once

#include "subsystem/Runtime/BaseSubsystem.h"

namespace RuRoviVevuzivad::Subsystem {

class EditorSubsystem : public BaseSubsystem {
protected:
    EditorSubsystem() : BaseSubsystem(SubsystemLifetime::Editor) {}
};

}  // namespace RuRoviVevuzivad::Subsystem
