#pragma once

#include "extraction/FrontEndFiles.h"

#include <string>

namespace brelox {

// The worker thread's one task: export the payload into the workspace and extract the
// front-end's files there. Reports its own failures in a message box and never raises.
class ExtractionJob {
public:
    // workspacePath ends with a backslash, as the workspace gives it.
    ExtractionJob(const std::wstring& workspacePath, const FrontEndNameSet& names) noexcept
        : workspacePath_(workspacePath), names_(names)
    {
    }

    void operator()() const noexcept;

private:
    const std::wstring& workspacePath_;
    const FrontEndNameSet& names_;
};

} // namespace brelox
