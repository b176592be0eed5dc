/*
 * Joins an exception and its chain of causes into one text, outermost first.
 */
#include "Engine/Content/ContentException.h"

namespace Engine {

std::string ContentException::FullText() const {
    std::string text = std::string(TypeName()) + ": " + Message();
    if (_inner) text += " ---> " + _inner->FullText();
    return text;
}

}  // namespace Engine
