#include "extraction/ExtractionJob.h"

#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "extraction/EmbeddedArchive.h"

#include <exception>
#include <string>

namespace brelox {

namespace {

void extractFrontEnd(const std::wstring& workspacePath, const FrontEndNameSet& names)
{
    const EmbeddedArchive payload(PayloadResourceId, workspacePath + PayloadArchiveName);
    payload.extract(workspacePath, names);
}

} // namespace

void ExtractionJob::operator()() const noexcept
{
    std::string failure;
    try {
        extractFrontEnd(workspacePath_, names_);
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
