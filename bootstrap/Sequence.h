#pragma once

#include <windows.h>

namespace brelox {

// The whole run: workspace, splash, extraction on a worker thread, the front-end's start and
// end, tear-down. Returns the process exit code: the front-end's own after a completed run,
// 1 after a failure reported on standard error and in the "Installer error" box.
int runBootstrapper(HINSTANCE instance) noexcept;

} // namespace brelox
