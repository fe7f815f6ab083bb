#include "bootstrap/WorkerThread.h"

#include <gtest/gtest.h>

namespace brelox {
namespace {

// What the routine saw: how often it ran and on which thread.
struct Work {
    int runs = 0;
    DWORD threadId = 0;
    DWORD sleepMilliseconds = 0;
};

DWORD WINAPI doWork(LPVOID parameter)
{
    Work& work = *static_cast<Work*>(parameter);
    ++work.runs;
    work.threadId = GetCurrentThreadId();
    Sleep(work.sleepMilliseconds);
    return 0;
}

HANDLE noThread(LPTHREAD_START_ROUTINE, void*) noexcept
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// A splash without a window still counts its ticks: its marquee moves off 0 at the first one
// and never comes back to it.
TEST(RunWhileTicking, RunsTheWorkOnAThreadOfItsOwnAndTicksMeanwhile)
{
    Work work;
    work.sleepMilliseconds = 200;
    SplashWindow splash;
    runWhileTicking(doWork, &work, splash);
    EXPECT_EQ(work.runs, 1);
    EXPECT_NE(work.threadId, GetCurrentThreadId());
    EXPECT_NE(splash.marqueePos(), 0);
}

TEST(RunWhileTicking, WithoutAThreadRunsTheWorkHereWithoutTicks)
{
    Work work;
    work.sleepMilliseconds = 50;
    SplashWindow splash;
    runWhileTicking(doWork, &work, splash, noThread);
    EXPECT_EQ(work.runs, 1) << "the front-end's files would never be extracted";
    EXPECT_EQ(work.threadId, GetCurrentThreadId());
    EXPECT_EQ(splash.marqueePos(), 0);
}

} // namespace
} // namespace brelox
