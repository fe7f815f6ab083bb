// The whole sequence, run in this process on this executable's own resources: a payload whose
// one block takes seconds to decode, and the default splash. Here the test can take the splash's
// window class before the run, which no other process can do.
#include "bootstrap/Sequence.h"
#include "common/FrontEndContract.h"
#include "extraction/ExtractionJob.h"
#include "tests/tools/BootstrapperRun.h"
#include "workspace/TempWorkspace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace brelox {
namespace {

using namespace brelox::test;
using Clock = std::chrono::steady_clock;

// The window class is taken while the payload's block decodes: the worker is cancelled and
// shows nothing, the workspace goes, and the class's box is the only one. The run is timed
// against the job alone on the same payload, so the bound means something on any machine.
TEST(Sequence, TakenWindowClassCancelsTheWorkerMidDecode)
{
    ScratchDirectory temporary;
    ScopedEnvironment environment;
    environment.set(L"TMP", temporary.path());
    environment.set(L"TEMP", temporary.path());

    double jobSeconds = 0;
    {
        const TempWorkspace workspace;
        const FrontEndNameSet names = frontEndNameSet();
        ExtractionJob job(workspace.path(), names);
        const Clock::time_point start = Clock::now();
        job();
        jobSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_TRUE(job.succeeded());
        ASSERT_TRUE(pathExists(workspace.path() + L"Qt5Core.dll"));
    }
    ASSERT_GT(jobSeconds, 1.5) << "the payload decodes too fast to show a cancellation";

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW taken{};
    taken.cbSize = sizeof taken;
    taken.lpfnWndProc = DefWindowProcW;
    taken.hInstance = instance;
    taken.lpszClassName = L"win32app";
    ASSERT_NE(RegisterClassExW(&taken), 0);

    int exitCode = 0;
    std::vector<std::wstring> boxes;
    const Clock::time_point start = Clock::now();
    double toBox = 0;
    {
        DialogWatcher watcher([&](const std::wstring&) {
            if (toBox == 0)
                toBox = std::chrono::duration<double>(Clock::now() - start).count();
        });
        exitCode = runBootstrapper(instance);
        boxes = watcher.texts();
    }
    (void)UnregisterClassW(L"win32app", instance);

    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"Call to RegisterClassEx failed!"});
    // Only the run's log stays, with the failure and its code.
    const std::vector<std::wstring> left = listTree(temporary.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(isFailureLogName(left.front())) << narrow(left.front());
    EXPECT_NE(readFileBytes(temporary.path() + left.front()).find("Failure: Call to RegisterClassEx failed! (Windows error 1410"),
              std::string::npos);
    EXPECT_LT(toBox, 1.0);
    EXPECT_LT(toBox, jobSeconds / 2);
    std::cout << "the job alone " << jobSeconds << " s; the run's box after " << toBox << " s\n";
}

} // namespace
} // namespace brelox
