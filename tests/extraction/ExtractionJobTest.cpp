#include "extraction/ExtractionJob.h"

#include "common/FrontEndContract.h"
#include "tests/extraction/ExtractionTestSupport.h"
#include "workspace/TempWorkspace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace brelox {
namespace {

using test::readFileBytes;
using test::Tree;
using test::treeBelow;

std::wstring payloadSource(const std::wstring& relative)
{
    return test::environmentVariable(L"BRELOX_TEST_RESOURCES") + L"\\" + relative;
}

// This executable's resource 1 holds, besides other entries, five listed names as stored and
// "MSVCP140.DLL", which only its lowercased form ties to the list's "msvcp140.dll".
void expectTheListedEntriesAndThePayload(const TempWorkspace& workspace)
{
    const Tree written{L"InstallerGUI.exe", L"MSVCP140.DLL", L"Qt5Core.dll", L"platforms\\qwindows.dll",
                       L"resources\\locales\\de_DE\\Installer_de_DE.qm", L"settings.ini"};
    Tree expected = written;
    expected.insert({L"InstallerData.7z", L"platforms\\", L"resources\\", L"resources\\locales\\",
                     L"resources\\locales\\de_DE\\"});
    EXPECT_EQ(treeBelow(workspace.path()), expected);
    for (const std::wstring& file : written)
        EXPECT_EQ(readFileBytes(workspace.path() + file), readFileBytes(payloadSource(L"payload\\" + file)))
            << test::narrow(file);
    // The exported payload stays, complete and closed, for the front-end.
    EXPECT_EQ(readFileBytes(workspace.path() + PayloadArchiveName), readFileBytes(payloadSource(L"payload.7z")));
    EXPECT_TRUE(test::canOpenForWriting(workspace.path() + PayloadArchiveName));
}

TEST(ExtractionJob, WritesExactlyTheListedEntriesOfThePayload)
{
    const TempWorkspace workspace;
    const FrontEndNameSet names = frontEndNameSet();
    const test::DialogWatcher boxes;
    ExtractionJob job(workspace.path(), names);
    job();

    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_TRUE(job.succeeded());
    expectTheListedEntriesAndThePayload(workspace);
}

// The payload's writer is the first thread the job starts; the decoding helpers come after it.
std::atomic<int> threadsAsked{0};

HANDLE noThreadAtAll(LPTHREAD_START_ROUTINE, void*) noexcept
{
    ++threadsAsked;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

HANDLE noWriterThread(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept
{
    return threadsAsked++ == 0 ? noThreadAtAll(routine, parameter) : startThread(routine, parameter);
}

HANDLE noDecodingHelper(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept
{
    return threadsAsked++ == 0 ? startThread(routine, parameter) : noThreadAtAll(routine, parameter);
}

TEST(ExtractionJob, ThreadsThatCannotStartLeaveTheirWorkToTheJobsOwnThread)
{
    const std::pair<const char*, ThreadStarter> rows[] = {
        {"no thread at all", noThreadAtAll},
        {"no thread for the payload's writer", noWriterThread},
        {"no decoding helper", noDecodingHelper},
    };
    const FrontEndNameSet names = frontEndNameSet();
    for (const auto& [description, starter] : rows) {
        SCOPED_TRACE(description);
        threadsAsked = 0;
        const TempWorkspace workspace;
        const test::DialogWatcher boxes;
        ExtractionLimits limits{4};
        limits.startThread = starter;
        ExtractionJob job(workspace.path(), names, limits);
        job();
        EXPECT_GE(threadsAsked, 2) << "no decoding helper was asked for";
        EXPECT_TRUE(boxes.texts().empty());
        EXPECT_TRUE(job.succeeded());
        expectTheListedEntriesAndThePayload(workspace);
    }
}

struct JobFailure {
    const char* description;
    std::function<void(const std::wstring& workspace)> prepare;
    const wchar_t* message;
    bool payloadExported;
};

TEST(ExtractionJob, ShowsOneBoxPerFailureAfterClosingThePayload)
{
    const JobFailure rows[] = {
        {"a directory where the payload goes",
         [](const std::wstring& workspace) { (void)test::makeDirectory(workspace, PayloadArchiveName); },
         L"Failed to create temporary archive", false},
        {"a file where a listed directory goes",
         [](const std::wstring& workspace) { test::writeFileBytes(workspace + L"platforms", "in the way"); },
         L"Failed to create directory", true},
        {"a directory where a listed file goes",
         [](const std::wstring& workspace) { (void)test::makeDirectory(workspace, L"settings.ini"); },
         L"Can not open destination file for write", true},
    };
    const FrontEndNameSet names = frontEndNameSet();
    for (const JobFailure& row : rows) {
        SCOPED_TRACE(row.description);
        const TempWorkspace workspace;
        row.prepare(workspace.path());
        const std::wstring payload = workspace.path() + PayloadArchiveName;

        // Probed while the box is up: the job's objects must be gone by then.
        std::atomic<bool> payloadClosedDuringBox{false};
        {
            const test::DialogWatcher boxes(
                [&](const std::wstring&) { payloadClosedDuringBox = test::canOpenForWriting(payload); });
            ExtractionJob job(workspace.path(), names);
            job();
            EXPECT_EQ(boxes.texts(), std::vector<std::wstring>{row.message});
            EXPECT_FALSE(job.succeeded()) << "the front-end would start without its files";
        }
        if (row.payloadExported) {
            EXPECT_TRUE(payloadClosedDuringBox);
            EXPECT_EQ(readFileBytes(payload), readFileBytes(payloadSource(L"payload.7z")));
        }
    }
}

// Held, the job decodes but writes nothing and shows nothing, and its threads run: the caller,
// who allows or cancels later, is not kept waiting for them. Allowed, it writes everything;
// cancelled instead, it ends without a box, without its files and without its payload file,
// also when its payload could not have been written anyway.
TEST(ExtractionJob, HeldWritesNothingUntilAllowedAndNothingAtAllWhenCancelled)
{
    struct Row {
        const char* description;
        bool directoryWherePayloadGoes;
        bool allow;
    };
    const Row rows[] = {
        {"allowed", false, true},
        {"cancelled", false, false},
        {"cancelled, the payload's path taken by a directory", true, false},
    };
    const FrontEndNameSet names = frontEndNameSet();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        const TempWorkspace workspace;
        if (row.directoryWherePayloadGoes)
            (void)test::makeDirectory(workspace.path(), PayloadArchiveName);
        const Tree before = treeBelow(workspace.path());
        const test::DialogWatcher boxes;
        ExtractionJob job(workspace.path(), names);
        job.holdOutput();
        std::thread worker([&] { job(); });
        const UniqueHandle threadsRun(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(threadsRun);
        std::thread caller([&] {
            job.waitUntilThreadsRun();
            (void)SetEvent(threadsRun.get());
        });
        EXPECT_EQ(WaitForSingleObject(threadsRun.get(), 10000), WAIT_OBJECT_0) << "the threads never ran while held";
        Sleep(400);
        const Tree whileHeld = treeBelow(workspace.path());
        if (row.allow)
            job.allowOutput();
        else
            job.cancel();
        worker.join();
        caller.join();

        EXPECT_EQ(whileHeld, before);
        EXPECT_TRUE(boxes.texts().empty());
        EXPECT_EQ(job.succeeded(), row.allow);
        if (row.allow) {
            EXPECT_EQ(readFileBytes(workspace.path() + PayloadArchiveName), readFileBytes(payloadSource(L"payload.7z")));
            EXPECT_TRUE(test::pathExists(workspace.path() + FrontEndExecutableName));
        } else {
            EXPECT_EQ(treeBelow(workspace.path()), before);
        }
    }
}

// The hold is a flag under the extraction's own lock, nothing that can fail to be made: a held
// job whose payload cannot be written waits, its box included, until the caller allows it.
TEST(ExtractionJob, HeldShowsItsFailureOnlyOnceAllowed)
{
    const FrontEndNameSet names = frontEndNameSet();
    const TempWorkspace workspace;
    (void)test::makeDirectory(workspace.path(), PayloadArchiveName);
    const test::DialogWatcher boxes;
    ExtractionJob job(workspace.path(), names);
    job.holdOutput();
    std::thread worker([&] { job(); });
    // A watchdog, not a pause: the payload's writer is seen waiting for the caller's word.
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (job.control().activity().waitingForOutput == 0 && GetTickCount64() < deadline)
        Sleep(1);
    EXPECT_EQ(job.control().activity().waitingForOutput, 1u) << "the payload's writer never waited for the caller";
    EXPECT_TRUE(boxes.texts().empty()) << "a box came while the output was held";
    job.allowOutput();
    worker.join();
    EXPECT_EQ(boxes.texts(), std::vector<std::wstring>{L"Failed to create temporary archive"});
    EXPECT_FALSE(job.succeeded());
}

} // namespace
} // namespace brelox
