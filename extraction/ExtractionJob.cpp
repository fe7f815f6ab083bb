#include "extraction/ExtractionJob.h"

#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "common/JoinedThread.h"
#include "extraction/EmbeddedArchive.h"

#include <exception>
#include <string>

namespace brelox {

namespace {

// The message of what work() raised; empty when it raised nothing.
template <typename Work>
std::string failureOf(Work&& work) noexcept
{
    try {
        work();
        return std::string();
    } catch (const std::exception& error) {
        return failureMessage(error);
    } catch (...) {
        return "Unknown exception";
    }
}

// Sets an event when the scope ends, or sooner; a null handle is left alone.
struct SetOnExit {
    HANDLE event;

    void set() const noexcept
    {
        if (event != nullptr)
            (void)SetEvent(event);
    }
    ~SetOnExit() { set(); }
};

// The payload's write, on a thread of its own. A failure also stops the decoding: the run
// fails with the write's message whatever the decoding would have done.
class PayloadExport {
public:
    PayloadExport(const ResourceBytes& bytes, std::wstring path, HANDLE outputAllowed, HANDLE ended,
                  const std::atomic<bool>& cancelled, std::atomic<bool>& stopDecoding) noexcept
        : bytes_(bytes), path_(std::move(path)), outputAllowed_(outputAllowed), ended_(ended), cancelled_(cancelled),
          stopDecoding_(stopDecoding)
    {
    }

    void operator()() noexcept
    {
        const SetOnExit ended{ended_};
        if (outputAllowed_ != nullptr)
            (void)WaitForSingleObject(outputAllowed_, INFINITE);
        if (cancelled_)
            return;
        failure_ = failureOf([this] { complete_ = exportArchive(bytes_, path_, &cancelled_); });
        if (!failure_.empty())
            stopDecoding_ = true;
    }

    bool complete() const noexcept { return complete_; }
    const std::string& failure() const noexcept { return failure_; }

private:
    const ResourceBytes bytes_;
    const std::wstring path_;
    const HANDLE outputAllowed_;
    const HANDLE ended_; // an event
    const std::atomic<bool>& cancelled_;
    std::atomic<bool>& stopDecoding_;
    bool complete_ = false;
    std::string failure_;
};

} // namespace

ExtractionJob::ExtractionJob(const std::wstring& workspacePath, const FrontEndNameSet& names) noexcept
    : workspacePath_(workspacePath), names_(names), outputAllowed_(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      threadsRunning_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

void ExtractionJob::waitUntilThreadsRun() const noexcept
{
    if (threadsRunning_)
        (void)WaitForSingleObject(threadsRunning_.get(), INFINITE);
}

void ExtractionJob::cancel() noexcept
{
    cancelled_ = true;
    stopDecoding_ = true;
    allowOutput();
}

void ExtractionJob::holdOutput() noexcept
{
    if (outputAllowed_)
        (void)ResetEvent(outputAllowed_.get());
}

void ExtractionJob::allowOutput() noexcept
{
    if (outputAllowed_)
        (void)SetEvent(outputAllowed_.get());
}

std::string ExtractionJob::run() noexcept
{
    const ResourceBytes payload = findEmbeddedArchive(PayloadResourceId);
    // The front-end's files are written once the payload file is: the disk sees what it saw when
    // the payload was written before the decoding began, so that a disk filling up fails the
    // same write every time.
    const UniqueHandle payloadEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE writesAllowed = payloadEnded ? payloadEnded.get() : outputAllowed_.get();
    PayloadExport payloadExport(payload, workspacePath_ + PayloadArchiveName, outputAllowed_.get(), payloadEnded.get(),
                                cancelled_, stopDecoding_);
    std::string extractionFailure;
    {
        JoinedThread writer(payloadExport);
        // The write waits for the caller, who may be waiting for this: set at the latest when
        // the decoding is over, before the writer is waited for.
        const SetOnExit threadsRunning{threadsRunning_.get()};
        if (!writer.started()) {
            threadsRunning.set();
            payloadExport();
        }
        extractionFailure = failureOf([&] {
            const ArchiveReader reader(payload.data, payload.size, &stopDecoding_, writesAllowed, outputAllowed_.get(),
                                       threadsRunning_.get());
            ExtractOptions options;
            options.include = names_;
            reader.extract(options, workspacePath_, ExtractProgress{});
        });
    }
    // The order of a run that writes the payload first and decodes it afterwards.
    if (!payloadExport.failure().empty())
        return payloadExport.failure();
    payloadWritten_ = payloadExport.complete();
    return extractionFailure;
}

void ExtractionJob::operator()() noexcept
{
    const std::string failure = run();
    if (failure.empty())
        return;
    // The payload's reader and file are gone by now, so its file is closed while the box waits.
    if (outputAllowed_)
        (void)WaitForSingleObject(outputAllowed_.get(), INFINITE);
    if (!cancelled_)
        showInstallerError(failure);
}

} // namespace brelox
