#include "extraction/ExtractionJob.h"

#include "common/FrontEndContract.h"
#include "common/JoinedThread.h"
#include "common/RunJournal.h"
#include "extraction/EmbeddedArchive.h"

#include <string>
#include <utility>

namespace brelox {

namespace {

// Tells the caller, at the latest when the scope ends, that it need not wait for the threads.
struct ThreadsRunningOnExit {
    ExtractionControl& control;

    ~ThreadsRunningOnExit() { control.markThreadsRunning(); }
};

// The payload's write, on a thread of its own. The decoders write their files once it is over,
// so that the disk sees what it saw when the payload was written before the decoding began and
// a disk that fills up fails the same write every time. A failure also stops the decoding: the
// run fails with the write's message whatever the decoding would have done.
class PayloadExport {
public:
    PayloadExport(const PayloadBytes& bytes, std::wstring path, const std::atomic<bool>& cancelled,
                  ExtractionControl& control) noexcept
        : bytes_(bytes), path_(std::move(path)), cancelled_(cancelled), control_(control)
    {
    }

    void operator()() noexcept
    {
        struct AllowWritesOnExit {
            ExtractionControl& control;
            ~AllowWritesOnExit() { control.allowWrites(); }
        } const allowWrites{control_};
        control_.waitForOutput();
        if (cancelled_)
            return;
        try {
            complete_ = exportArchive(bytes_, path_, &cancelled_);
            if (complete_)
                journalPhase("archives written");
        } catch (...) {
            failure_ = currentFailure();
            control_.stop();
        }
    }

    bool complete() const noexcept { return complete_; }
    const Failure& failure() const noexcept { return failure_; }

private:
    const PayloadBytes bytes_;
    const std::wstring path_;
    const std::atomic<bool>& cancelled_;
    ExtractionControl& control_;
    bool complete_ = false;
    Failure failure_;
};

} // namespace

ExtractionJob::ExtractionJob(const std::wstring& workspacePath, const FrontEndNameSet& names,
                             ExtractionLimits limits, std::optional<PayloadBytes> payload) noexcept
    : workspacePath_(workspacePath), names_(names), payload_(payload), control_(limits)
{
}

void ExtractionJob::cancel() noexcept
{
    cancelled_ = true;
    control_.stop();
    allowOutput();
}

void ExtractionJob::holdOutput() noexcept
{
    control_.holdOutput();
}

void ExtractionJob::allowOutput() noexcept
{
    control_.allowOutput();
}

Failure ExtractionJob::run() noexcept
{
    const ThreadsRunningOnExit threadsRunningAtTheLatest{control_};
    try {
        const PayloadBytes payload = payload_ ? *payload_ : PayloadBytes{findEmbeddedArchive(PayloadResourceId)};
        control_.holdWrites();
        PayloadExport payloadExport(payload, workspacePath_ + PayloadArchiveName, cancelled_, control_);
        Failure extractionFailure;
        {
            JoinedThread writer(payloadExport, control_.limits().startThread);
            // The write waits for the caller, who may be waiting for this: told before the
            // writer is waited for.
            const ThreadsRunningOnExit threadsRunning{control_};
            if (!writer.started()) {
                control_.markThreadsRunning();
                payloadExport();
            }
            try {
                const ArchiveReader reader(payload.bytes.data, payload.bytes.size);
                ExtractOptions options;
                options.include = names_;
                reader.extract(options, workspacePath_, control_);
            } catch (...) {
                extractionFailure = currentFailure();
            }
        }
        // The order of a run that writes the payload first and decodes it afterwards.
        if (payloadExport.failure())
            return payloadExport.failure();
        succeeded_ = !extractionFailure && payloadExport.complete();
        return extractionFailure;
    } catch (...) {
        return currentFailure();
    }
}

void ExtractionJob::operator()() noexcept
{
    const Failure failure = run();
    if (!failure)
        return;
    // The payload's reader and file are gone by now, so its file is closed while the box waits.
    control_.waitForOutput();
    if (!cancelled_)
        showInstallerError(failure);
}

} // namespace brelox
