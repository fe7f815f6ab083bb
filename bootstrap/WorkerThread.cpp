#include "bootstrap/WorkerThread.h"

#include "common/UniqueResource.h"

namespace brelox {

namespace {

constexpr DWORD WorkerPollMilliseconds = 10;

} // namespace

HANDLE startThread(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept
{
    return CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

void runWhileTicking(LPTHREAD_START_ROUTINE routine, void* parameter, SplashWindow& splash, ThreadStarter start)
{
    const UniqueHandle worker(start(routine, parameter));
    if (!worker) {
        // The front-end cannot start without its files, so the work is done all the same,
        // only without a moving marquee.
        (void)routine(parameter);
        return;
    }
    while (WaitForSingleObject(worker.get(), WorkerPollMilliseconds) == WAIT_TIMEOUT)
        splash.tick();
}

} // namespace brelox
