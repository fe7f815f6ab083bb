#pragma once

#include "extraction/ArchiveReader.h"

#include <list>
#include <string>

namespace brelox {

class TempWorkspace;

// The payload entries that the front-end needs in order to start, as the payload stores them.
extern const std::list<std::wstring> FrontEndFileList;

// The lowercased names of FrontEndFileList: the include set of the payload extraction.
using FrontEndNameSet = NameSet;

// The worker thread's one task: export the payload and extract the front-end's files.
// Reports its own failures in a message box and never raises.
class ExtractionJob {
public:
    ExtractionJob(const TempWorkspace& workspace, const FrontEndNameSet& names) noexcept
        : workspace_(workspace), names_(names)
    {
    }

    void operator()() const noexcept;

private:
    const TempWorkspace& workspace_;
    const FrontEndNameSet& names_;
};

} // namespace brelox
