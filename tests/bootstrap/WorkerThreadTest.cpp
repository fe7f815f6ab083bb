#include "bootstrap/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace brelox {
namespace {

// A job that records what the worker did with it: how often and on which thread it ran,
// whether its output was allowed when it ran, and whether it was cancelled.
struct RecordingJob {
    void operator()() noexcept
    {
        ++runs;
        threadId = GetCurrentThreadId();
        outputAllowedWhenRun = outputAllowed.load();
        for (DWORD waited = 0; waited < runMilliseconds && !cancelled; waited += 5)
            Sleep(5);
        // A job winds down after it notices the cancel: only a join sees it end.
        if (cancelled)
            Sleep(100);
        ended = true;
    }
    void holdOutput() noexcept { outputAllowed = false; }
    void allowOutput() noexcept { outputAllowed = true; }
    void cancel() noexcept { cancelled = true; }

    DWORD runMilliseconds = 0;
    std::atomic<int> runs{0};
    std::atomic<DWORD> threadId{0};
    std::atomic<bool> outputAllowed{true};
    std::atomic<bool> outputAllowedWhenRun{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ended{false};
};

HANDLE noThread(LPTHREAD_START_ROUTINE, void*) noexcept
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// A splash without a window still counts its ticks: its marquee moves off 0 at the first one
// and never comes back to it.
TEST(Worker, RunsTheJobOnAThreadOfItsOwnAndTicksUntilItEnds)
{
    RecordingJob job;
    job.runMilliseconds = 200;
    SplashWindow splash;
    {
        Worker<RecordingJob> worker(job);
        worker.finishTicking(splash);
        EXPECT_EQ(job.runs, 1);
    }
    EXPECT_NE(job.threadId, GetCurrentThreadId());
    EXPECT_NE(splash.marqueePos(), 0);
}

TEST(Worker, WithoutAThreadRunsTheJobHereAtOnceWithItsOutputAllowed)
{
    RecordingJob job;
    job.runMilliseconds = 50;
    SplashWindow splash;
    Worker<RecordingJob> worker(job, noThread);
    EXPECT_EQ(job.runs, 1) << "the front-end's files would never be extracted";
    EXPECT_EQ(job.threadId, GetCurrentThreadId());
    EXPECT_TRUE(job.outputAllowedWhenRun) << "a held job on the calling thread would wait for itself";
    worker.finishTicking(splash);
    EXPECT_EQ(splash.marqueePos(), 0);
}

// A run that fails before the splash stands (its bitmap, its window) leaves the scope with the
// job still running: the worker stops it and waits for it before anything older goes.
TEST(Worker, LeavingTheScopeCancelsTheJobAndWaitsForIt)
{
    RecordingJob job;
    job.runMilliseconds = 60000;
    {
        Worker<RecordingJob> worker(job);
        while (job.runs == 0)
            Sleep(1);
        EXPECT_FALSE(job.outputAllowed) << "the job may write before the splash stands";
    }
    EXPECT_TRUE(job.cancelled);
    EXPECT_EQ(job.runs, 1);
    EXPECT_TRUE(job.ended) << "the scope closed on a job still running";
}

// A wait that fails says nothing about the thread: the worker goes on waiting, and lets go of
// the job only once it has ended.
std::atomic<int> failedWaits{0};

DWORD waitThatFailsThrice(HANDLE handle, DWORD milliseconds) noexcept
{
    if (failedWaits < 3) {
        ++failedWaits;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitForSingleObject(handle, milliseconds);
}

TEST(Worker, AFailedWaitIsNotTakenForTheJobsEnd)
{
    RecordingJob job;
    job.runMilliseconds = 300;
    SplashWindow splash;
    Worker<RecordingJob> worker(job, startThread, waitThatFailsThrice);
    worker.finishTicking(splash);
    EXPECT_EQ(failedWaits, 3);
    EXPECT_TRUE(job.ended) << "the worker let go of a job still running";
}

} // namespace
} // namespace brelox
