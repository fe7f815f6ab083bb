#pragma once

#include "common/InstallerError.h"
#include "common/UniqueResource.h"
#include "extraction/BlockSchedule.h"
#include "extraction/EmbeddedArchive.h"
#include "extraction/FrontEndFiles.h"

#include <atomic>
#include <optional>
#include <string>

namespace brelox {

// The worker thread's one task: decode the front-end's files from the payload where the image
// maps it (or a view of the image's proven file), while the payload is written to the workspace as InstallerData.7z on a thread of
// its own. Reports its own failures in a message box and never raises.
//
// What the start-up needs of the decoding lives here: the files reach the disk only after
// InstallerData.7z, and while the output is held one processor stays with the caller.
class ExtractionJob {
public:
    // workspacePath ends with a backslash, as the workspace gives it.
    // payload: where the archive's bytes are; none takes raw-data resource 1 of the image.
    ExtractionJob(const std::wstring& workspacePath, const FrontEndNameSet& names, ExtractionLimits limits = {},
                  std::optional<PayloadBytes> payload = std::nullopt) noexcept;
    ExtractionJob(const ExtractionJob&) = delete;
    ExtractionJob& operator=(const ExtractionJob&) = delete;

    void operator()() noexcept;

    // From any thread: the decoding and the payload's write stop within milliseconds, every
    // thread of the job that sleeps wakes, and the job shows no box. For a run that has failed
    // elsewhere.
    void cancel() noexcept;

    // Until allowOutput() or cancel(), the job only decodes, on one processor fewer: it writes
    // nothing to the workspace and a failure's box waits. So the splash's files are on disk
    // before any of the job's, as in a run that builds the splash first, and a run that fails
    // on its main thread meanwhile cancels the job: the user sees that failure alone.
    void holdOutput() noexcept;
    void allowOutput() noexcept;

    // Returns once the job's threads have all started, or the job has ended. A thread starts
    // only once it holds the DLL loader's lock, so the caller loads DLLs after this, not before.
    void waitUntilThreadsRun() noexcept { control_.waitUntilThreadsRun(); }
    // After the job: InstallerData.7z is complete and every listed file was written. The
    // front-end must never start otherwise: a missing DLL would be looked for elsewhere.
    bool succeeded() const noexcept { return succeeded_; }

    // What the decoding threads do, for tests.
    ExtractionControl& control() noexcept { return control_; }

private:
    Failure run() noexcept;

    const std::wstring& workspacePath_;
    const FrontEndNameSet& names_;
    const std::optional<PayloadBytes> payload_;
    ExtractionControl control_;
    std::atomic<bool> cancelled_{false};
    bool succeeded_ = false;
};

} // namespace brelox
