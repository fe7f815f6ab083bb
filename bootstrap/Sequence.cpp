#include "bootstrap/Sequence.h"

#include "bootstrap/CommandLine.h"
#include "bootstrap/FrontEndProcess.h"
#include "bootstrap/RunMode.h"
#include "bootstrap/WorkerThread.h"
#include "bootstrap/WorkspaceAnnouncement.h"
#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "common/UniqueResource.h"
#include "extraction/ArchiveReader.h"
#include "extraction/EmbeddedArchive.h"
#include "extraction/ExtractionJob.h"
#include "extraction/FrontEndListResource.h"
#include "extraction/PayloadAfterImage.h"
#include "extraction/PayloadRecord.h"
#include "splash/SplashWindow.h"
#include "workspace/TempWorkspace.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace brelox {

namespace {

constexpr int ReadyPollLimit = 1000;
constexpr DWORD ReadyPollPauseMilliseconds = 15;
constexpr DWORD PauseBeforeHidingMilliseconds = 100;

bool fileExists(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) != 0;
}

bool hasEnded(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Keeps the splash moving until the front-end deletes the marker, or ends without doing so,
// then hides the splash and destroys its window at once: from here on nothing reads this
// thread's messages, and a window left alive would make every SendMessage broadcast in the
// session (WM_SETTINGCHANGE after a PATH change, say) wait for it for good.
void waitUntilFrontEndReady(const std::wstring& markerPath, HANDLE frontEnd, SplashWindow& splash)
{
    for (int poll = 0; poll < ReadyPollLimit && fileExists(markerPath) && !hasEnded(frontEnd); ++poll) {
        Sleep(ReadyPollPauseMilliseconds);
        splash.tick();
    }
    Sleep(PauseBeforeHidingMilliseconds);
    splash.hide();
    splash.destroy();
}

// The stub that installers are written from carries neither archive. Started by mistake, it
// says so before anything reaches the disk. (An installer missing only one of them fails later,
// at that archive, with the box of its own.)
void requireEmbeddedArchives()
{
    if (findEmbeddedArchive(PayloadResourceId).size == 0 && findEmbeddedArchive(SplashResourceId).size == 0)
        throw std::runtime_error(
            "This program carries no installer: it is the stub that installers are made from with make-installer.");
}

int runSequence(HINSTANCE instance)
{
    requireEmbeddedArchives();
    const std::wstring commandLine = GetCommandLineW();
    // Shared set-up of the decoders, done before any thread that decodes exists (the record's
    // check of the archive's start header uses its CRC table too).
    prepareArchiveDecoding();
    // The payload is in the image, or after it where its record says: then it is read only
    // through the image's proven file, before anything reaches the disk.
    const ResourceBytes payloadResource = findEmbeddedArchive(PayloadResourceId);
    std::optional<PayloadAfterImage> afterImage;
    if (isPayloadRecord(payloadResource.data, payloadResource.size))
        afterImage.emplace(payloadResource);
    const TempWorkspace workspace;
    announceWorkspace(GetStdHandle(STD_OUTPUT_HANDLE), workspace.path());

    const FrontEndNameSet frontEndNames = installerFrontEndNames();
    ExtractionJob job(workspace.path(), frontEndNames, ExtractionLimits{},
                      afterImage ? std::optional<PayloadBytes>(afterImage->payload()) : std::nullopt);
    Worker<ExtractionJob> worker(job);

    // Splitting the command line is the first call into shell32, which the executable loads on
    // first use (with user32 and gdi32): the worker decodes while they load. Loading holds the
    // loader's lock, which a new thread needs before it runs, so the job's threads start first.
    job.waitUntilThreadsRun();
    const ArgumentList arguments = parseCommandLine(commandLine);
    const EmbeddedArchive splashArchive(SplashResourceId, workspace.path() + SplashArchiveName);
    SplashWindow splash;
    const bool silent = chooseRunMode(arguments, processStationIsInteractive()) == RunMode::Silent;
    if (!silent) {
        splashArchive.extract(workspace.path(), NameSet{});
        splash.loadBitmap(workspace.path() + SplashBitmapName);
    }
    // The splash's files are on disk: the job may write its own, and a failure of its own is
    // now the run's first. It starts before the window is made, which can take a second (Wine
    // starts a desktop process for a first window; a remote session, a slow display driver),
    // so that the window never delays the front-end.
    worker.allowOutput();
    if (!silent) {
        splash.createWindow(instance);
        splash.show();
    }
    worker.finishTicking(splash);
    // The front-end needs its whole payload file and every one of its files: one missing DLL
    // would be looked for along the PATH. The job has shown what went wrong.
    if (!job.succeeded())
        throw std::runtime_error("Failed to start installer front-end application.");

    createReadyMarker(workspace);
    const std::wstring markerPath = workspace.path() + ReadyMarkerFileName;
    const std::wstring frontEndPath = workspace.path() + FrontEndExecutableName;
    FrontEndProcess frontEnd;
    if (!launchProcess(frontEndPath, buildFrontEndArguments(arguments), workspace.path(), frontEnd))
        throw std::runtime_error("Failed to start installer front-end application.");

    if (!silent)
        waitUntilFrontEndReady(markerPath, frontEnd.process.get(), splash);
    return static_cast<int>(waitForFrontEnd(frontEnd));
}

} // namespace

int runBootstrapper(HINSTANCE instance) noexcept
{
    Failure failure;
    try {
        return runSequence(instance);
    } catch (...) {
        failure = currentFailure();
    }
    // Every object of the run, the workspace included, is gone by now.
    showInstallerError(failure.text);
    return 1;
}

} // namespace brelox
