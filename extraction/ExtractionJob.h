#pragma once

#include "common/UniqueResource.h"
#include "extraction/FrontEndFiles.h"

#include <atomic>
#include <string>

namespace brelox {

// The worker thread's one task: decode the front-end's files from the payload where the image
// maps it, while the payload is written to the workspace as InstallerData.7z on a thread of
// its own. Reports its own failures in a message box and never raises.
class ExtractionJob {
public:
    // workspacePath ends with a backslash, as the workspace gives it.
    ExtractionJob(const std::wstring& workspacePath, const FrontEndNameSet& names) noexcept;
    ExtractionJob(const ExtractionJob&) = delete;
    ExtractionJob& operator=(const ExtractionJob&) = delete;

    void operator()() noexcept;

    // From any thread: the decoding and the payload's write stop within milliseconds, and the
    // job shows no box. For a run that has failed elsewhere.
    void cancel() noexcept;

    // Until allowOutput() or cancel(), the job only decodes: it writes nothing to the workspace
    // and a failure's box waits. So the splash's files are on disk before any of the job's,
    // as in a run that builds the splash first, and a run that fails on its main thread
    // meanwhile cancels the job: the user sees that failure alone.
    void holdOutput() noexcept;
    void allowOutput() noexcept;

    // Returns once the job's threads have all started, or the job has ended. A thread starts
    // only once it holds the DLL loader's lock, so the caller loads DLLs after this, not before.
    void waitUntilThreadsRun() const noexcept;
    // After the job: InstallerData.7z is complete. The front-end must never start without it.
    bool payloadWritten() const noexcept { return payloadWritten_; }

private:
    // The failure's message, empty after success.
    std::string run() noexcept;

    const std::wstring& workspacePath_;
    const FrontEndNameSet& names_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> stopDecoding_{false}; // cancelled, or the payload's write failed
    UniqueHandle outputAllowed_;            // a manual-reset event, set unless held
    UniqueHandle threadsRunning_;           // a manual-reset event
    bool payloadWritten_ = false;
};

} // namespace brelox
