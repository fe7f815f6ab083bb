#pragma once

#include "bootstrap/CommandLine.h"

namespace brelox {

enum class RunMode {
    WithSplash, // the splash stands until the front-end is ready
    Silent,     // no window of our own at all
};

// "/S" selects the silent mode, and so does a window station that is not interactive (a
// service's, a SYSTEM agent's in session 0): nobody could see a splash there. The arguments
// go on to the front-end as they came either way.
RunMode chooseRunMode(const ArgumentList& arguments, bool interactiveStation);

} // namespace brelox
