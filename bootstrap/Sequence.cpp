#include "bootstrap/Sequence.h"

#include "bootstrap/CommandLine.h"
#include "bootstrap/FailureLog.h"
#include "bootstrap/FrontEndProcess.h"
#include "bootstrap/RunMode.h"
#include "bootstrap/WorkerThread.h"
#include "bootstrap/WorkspaceAnnouncement.h"
#include "common/DecimalText.h"
#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "common/RunJournal.h"
#include "common/UniqueResource.h"
#include "extraction/ArchiveReader.h"
#include "extraction/EmbeddedArchive.h"
#include "extraction/ExtractionJob.h"
#include "extraction/FrontEndListResource.h"
#include "extraction/PayloadAfterImage.h"
#include "extraction/PayloadRecord.h"
#include "splash/SplashVariants.h"
#include "splash/SplashWindow.h"
#include "workspace/TempWorkspace.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The splash archive's entries land beside InstallerGUI.exe: only the bitmaps are taken, so that
// a DLL in a ready-made splash archive is never planted for the front-end's loader.
NameSet splashEntryNames()
{
    NameSet names;
    for (const SplashVariant& variant : SplashVariants)
        names.insert(variant.fileName);
    return names;
}

// Removes the workspace once every other object of the run is gone, on every path out, and
// hands what stayed to the log.
class WorkspaceRemoval {
public:
    WorkspaceRemoval(TempWorkspace& workspace, FailureLog& log) noexcept : workspace_(workspace), log_(log) {}
    WorkspaceRemoval(const WorkspaceRemoval&) = delete;
    WorkspaceRemoval& operator=(const WorkspaceRemoval&) = delete;
    ~WorkspaceRemoval()
    {
        const RemovalReport report = workspace_.remove();
        try {
            std::vector<std::wstring> left;
            for (const std::wstring& name : report.left)
                left.push_back(workspace_.path() + name);
            if (report.leftCount > report.left.size())
                left.push_back(L"and " + decimalText(static_cast<std::int64_t>(report.leftCount - report.left.size())) +
                               L" more in " + workspace_.path());
            // Only the folder itself stayed (a process still has it as its current directory).
            if (!report.folderRemoved && report.leftCount == 0)
                left.push_back(workspace_.path());
            log_.setLeftBehind(std::move(left));
        } catch (...) {
            // Out of memory: the log goes without the names.
        }
    }

private:
    TempWorkspace& workspace_;
    FailureLog& log_;
};

// What an elevated or SYSTEM run's working directory has instead of such a run's protection.
const wchar_t* shortfallText(std::optional<WorkspaceProtection> got) noexcept
{
    if (got == WorkspaceProtection::UserWithLabel)
        return L"it has the user's own rights; only the High label keeps the user's unelevated programs from "
               L"writing there";
    if (got == WorkspaceProtection::UserOnly)
        return L"it has an ordinary run's rights and no High label, so the user's unelevated programs may change "
               L"its files";
    return L"it has no access list that keeps anyone out, so anyone may change its files";
}

// An elevated or SYSTEM run whose working directory did not get its protection (a temporary
// folder on FAT or exFAT keeps no access list; a network share may drop the owner or the
// label) says so on standard error, and in the log should the run fail, and goes on.
void reportWeakProtection(const TokenFacts& token, const TempWorkspace& workspace, FailureLog& log)
{
    const std::optional<ProtectionShortfall> shortfall =
        protectionShortfall(token, workspace.protection(), workspace.protectionShown());
    if (!shortfall)
        return;
    const std::wstring text = std::wstring(L"the working folder lacks an elevated run's protection (") +
                              shortfallText(shortfall->got) +
                              L"); set TMP and TEMP to a folder on a local NTFS volume. Path: " + workspace.path();
    writeOutputLine(GetStdHandle(STD_ERROR_HANDLE), (L"Installer warning: " + text).c_str(), ErrorLineWaitMilliseconds);
    log.addWarning(text);
}

int runSequence(HINSTANCE instance, FailureLog& log)
{
    requireEmbeddedArchives();
    log.beginRun();
    // The log's folder is the one the workspace is made in, through the same handle, held from
    // now on: a TEMP repointed later moves neither, nor the one from the other; and a failure
    // before the workspace (the payload's proof) has its log.
    WorkspacePlan plan = currentWorkspacePlan();
    const UniqueFileHandle temporaryFolder = openTemporaryFolder(plan.temporaryDirectory);
    const DWORD folderError = temporaryFolder ? 0 : GetLastError();
    log.holdTemporaryFolder(plan.temporaryDirectory, temporaryFolder.get(), folderError);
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
    if (!temporaryFolder)
        throw ExplainedError("Failed to create temporary path!", folderError, plan.temporaryDirectory);
    plan.temporaryFolder = temporaryFolder.get();
    TempWorkspace workspace(plan);
    const WorkspaceRemoval removal(workspace, log);
    journalPhase("working directory");
    reportWeakProtection(plan.token, workspace, log);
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
        splashArchive.extract(workspace.path(), splashEntryNames());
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
        journalPhase("splash");
    }
    worker.finishTicking(splash);
    journalPhase("decoding");
    // The front-end needs its whole payload file and every one of its files: one missing DLL
    // would be looked for along the PATH. The job has shown what went wrong.
    if (!job.succeeded())
        throw std::runtime_error("Failed to start installer front-end application.");

    createReadyMarker(workspace);
    const std::wstring markerPath = workspace.path() + ReadyMarkerFileName;
    const std::wstring frontEndPath = workspace.path() + FrontEndExecutableName;
    // The front-end starts only in the folder the run made and holds: its path must still lead
    // there (under Windows no one can rename the folder or one above it while it is held open,
    // but a file system may not keep that promise).
    if (!workspace.pathLeadsToIt())
        throw std::runtime_error("The installer's working folder was replaced; the installer was not started.");
    FrontEndProcess frontEnd;
    DWORD launchError = 0;
    if (!launchProcess(frontEndPath, buildFrontEndArguments(arguments), workspace.path(), frontEnd, &launchError))
        throw ExplainedError("Failed to start installer front-end application.", launchError, frontEndPath,
                             launchAdvice(launchError));
    journalPhase("launch");

    if (!silent)
        waitUntilFrontEndReady(markerPath, frontEnd.process.get(), splash);
    const int exitCode = static_cast<int>(waitForFrontEnd(frontEnd));
    journalPhase("wait");
    return exitCode;
}

} // namespace

int runBootstrapper(HINSTANCE instance) noexcept
{
    journalStart();
    FailureLog log;
    Failure failure;
    int exitCode = 1;
    try {
        exitCode = runSequence(instance, log);
    } catch (...) {
        failure = currentFailure();
    }
    // Every object of the run, the workspace included, is gone by now.
    journalPhase("clean-up");
    if (failure)
        reportInstallerErrorLine(failure);
    // The log before the box, which may wait for a person for a long time.
    if (log.wanted(static_cast<bool>(failure)))
        log.write(static_cast<DWORD>(exitCode));
    if (failure)
        showInstallerErrorBox(failure);
    return exitCode;
}

} // namespace brelox
