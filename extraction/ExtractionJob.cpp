#include "extraction/FrontEndFiles.h"

#include "common/InstallerError.h"
#include "workspace/EmbeddedArchive.h"
#include "workspace/Names.h"
#include "workspace/TempWorkspace.h"

#include <exception>
#include <string>

namespace brelox {

namespace {

void extractFrontEnd(const TempWorkspace& workspace, const FrontEndNameSet& names)
{
    const EmbeddedArchive payload(PayloadResourceId, workspace.path() + PayloadArchiveName);
    payload.extract(workspace.path(), names);
}

} // namespace

void ExtractionJob::operator()() const noexcept
{
    std::string failure;
    try {
        extractFrontEnd(workspace_, names_);
        return;
    } catch (const std::exception& error) {
        failure = failureMessage(error);
    } catch (...) {
        failure = "Unknown exception";
    }
    // The payload archive and its reader are gone by now, so its file is closed while the box waits.
    showInstallerError(failure);
}

} // namespace brelox
