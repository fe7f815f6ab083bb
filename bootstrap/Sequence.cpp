#include "bootstrap/Sequence.h"

#include "bootstrap/CommandLine.h"
#include "bootstrap/FrontEndProcess.h"
#include "bootstrap/WorkspaceAnnouncement.h"
#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "common/JoinedThread.h"
#include "common/UniqueResource.h"
#include "extraction/ArchiveReader.h"
#include "extraction/EmbeddedArchive.h"
#include "extraction/ExtractionJob.h"
#include "splash/SplashWindow.h"
#include "workspace/TempWorkspace.h"

#include <stdexcept>
#include <string>

namespace brelox {

namespace {

constexpr DWORD WorkerPollMilliseconds = 10;
constexpr int ReadyPollLimit = 1000;
constexpr DWORD ReadyPollPauseMilliseconds = 15;
constexpr DWORD PauseBeforeHidingMilliseconds = 100;

// The extraction job on its worker thread, started before anything else of the run so that
// the splash is built while the payload decodes. Whatever ends the run, the job is cancelled
// and the thread joined before the objects created before it (the workspace) go. A thread that
// cannot be created leaves the job to the main thread, at once, without splash ticks.
class ExtractionWorker {
public:
    explicit ExtractionWorker(ExtractionJob& job) noexcept : job_(job)
    {
        job_.holdOutput();
        thread_ = JoinedThread(job_);
        if (!thread_.started()) {
            job_.allowOutput();
            job_();
        }
    }
    ExtractionWorker(const ExtractionWorker&) = delete;
    ExtractionWorker& operator=(const ExtractionWorker&) = delete;
    // A job that has ended ignores the cancel; one still running stops and shows nothing.
    ~ExtractionWorker() { job_.cancel(); }

    // Ticks the splash after every time-out until the job has ended.
    void waitTicking(SplashWindow& splash) noexcept
    {
        if (!thread_.started())
            return;
        while (WaitForSingleObject(thread_.handle(), WorkerPollMilliseconds) == WAIT_TIMEOUT)
            splash.tick();
        thread_.join();
    }

private:
    ExtractionJob& job_;
    JoinedThread thread_; // joined after the destructor's cancel
};

bool fileExists(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) != 0;
}

// Keeps the splash moving until the front-end deletes the marker, then hides it.
void waitUntilFrontEndReady(const std::wstring& markerPath, SplashWindow& splash)
{
    for (int poll = 0; poll < ReadyPollLimit && fileExists(markerPath); ++poll) {
        Sleep(ReadyPollPauseMilliseconds);
        splash.tick();
    }
    Sleep(PauseBeforeHidingMilliseconds);
    splash.hide();
}

int runSequence(HINSTANCE instance)
{
    const std::wstring commandLine = GetCommandLineW();
    const ArgumentList arguments = parseCommandLine(commandLine);
    const TempWorkspace workspace;
    announceWorkspace(GetStdHandle(STD_OUTPUT_HANDLE), workspace.path());

    // Shared set-up of the decoders, done before any thread that decodes exists.
    prepareArchiveDecoding();
    const FrontEndNameSet frontEndNames = frontEndNameSet();
    ExtractionJob job(workspace.path(), frontEndNames);
    ExtractionWorker worker(job);

    const EmbeddedArchive splashArchive(SplashResourceId, workspace.path() + SplashArchiveName);
    SplashWindow splash;
    const bool silent = isSilentMode(arguments);
    if (!silent) {
        splashArchive.extract(workspace.path(), NameSet{});
        splash.loadBitmap(workspace.path() + SplashBitmapName);
        splash.createWindow(instance);
        splash.show();
    }
    // The splash stands: the job may write its files, and a failure of its own is now the
    // run's first.
    job.allowOutput();
    worker.waitTicking(splash);
    // The front-end needs its whole payload file; the job has shown why it is not there.
    if (!job.payloadWritten())
        throw std::runtime_error("Failed to start installer front-end application.");

    createReadyMarker(workspace);
    const std::wstring markerPath = workspace.path() + ReadyMarkerFileName;
    const std::wstring frontEndPath = workspace.path() + FrontEndExecutableName;
    FrontEndProcess frontEnd;
    if (!launchProcess(frontEndPath, buildFrontEndArguments(arguments), workspace.path(), frontEnd))
        throw std::runtime_error("Failed to start installer front-end application.");

    if (!silent)
        waitUntilFrontEndReady(markerPath, splash);
    return static_cast<int>(waitForFrontEnd(frontEnd));
}

} // namespace

int runBootstrapper(HINSTANCE instance) noexcept
{
    std::string failure;
    try {
        return runSequence(instance);
    } catch (const std::exception& error) {
        failure = failureMessage(error);
    } catch (...) {
        failure = "Unknown exception";
    }
    // Every object of the run, the workspace included, is gone by now.
    showInstallerError(failure);
    return 1;
}

} // namespace brelox
