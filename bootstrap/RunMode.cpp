#include "bootstrap/RunMode.h"

namespace brelox {

RunMode chooseRunMode(const ArgumentList& arguments, bool interactiveStation)
{
    return isSilentMode(arguments) || !interactiveStation ? RunMode::Silent : RunMode::WithSplash;
}

} // namespace brelox
