#pragma once

#include "common/JoinedThread.h"
#include "common/UniqueResource.h"
#include "splash/SplashWindow.h"

#include <windows.h>

namespace brelox {

inline constexpr DWORD WorkerPollMilliseconds = 10;

// Waits for a handle as WaitForSingleObject does; a parameter so that a test can make it fail.
using HandleWait = DWORD (*)(HANDLE handle, DWORD milliseconds) noexcept;

inline DWORD waitForHandle(HANDLE handle, DWORD milliseconds) noexcept
{
    return WaitForSingleObject(handle, milliseconds);
}

// The run's one worker: the job on a thread of its own, started before anything else of the
// run so that the splash is built while the payload decodes. Until finishTicking(), the job
// only decodes: its output is held, so that a failure of the splash is the run's only box.
// Whatever ends the run, the job is cancelled and the thread joined before the objects created
// before the worker (the workspace) go. When no thread can be started, the job runs at once on
// the calling thread, its output allowed and the splash not yet there: the front-end cannot
// start without its files, so the work is done all the same, only without a moving marquee.
//
// Job: operator()() noexcept, holdOutput(), allowOutput() and cancel(), all noexcept.
template <typename Job>
class Worker {
public:
    explicit Worker(Job& job, ThreadStarter start = startThread, HandleWait wait = waitForHandle) noexcept
        : job_(job), wait_(wait)
    {
        job_.holdOutput();
        thread_.reset(start(&run, &job_));
        if (!thread_) {
            job_.allowOutput();
            job_();
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // A job that has ended ignores the cancel; one still running stops and shows nothing.
    ~Worker()
    {
        job_.cancel();
        if (thread_)
            (void)WaitForSingleObject(thread_.get(), INFINITE);
    }

    // Lets the job write from now on: the run's own files are on disk.
    void allowOutput() noexcept { job_.allowOutput(); }

    // Lets the job write, then ticks the splash after every time-out until the job has ended.
    void finishTicking(SplashWindow& splash) noexcept
    {
        job_.allowOutput();
        if (!thread_)
            return;
        // Only an ended thread lets go of the job and the workspace: a wait that fails says
        // nothing about the thread, so it counts as one more time-out.
        for (DWORD waited = 0; (waited = wait_(thread_.get(), WorkerPollMilliseconds)) != WAIT_OBJECT_0;) {
            if (waited != WAIT_TIMEOUT)
                Sleep(WorkerPollMilliseconds); // a failed wait returns at once
            splash.tick();
        }
        thread_.reset();
    }

private:
    static DWORD WINAPI run(LPVOID job)
    {
        (*static_cast<Job*>(job))();
        return 0;
    }

    Job& job_;
    const HandleWait wait_;
    UniqueHandle thread_;
};

} // namespace brelox
