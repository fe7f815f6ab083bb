#include "bootstrap/WorkerThread.h"

namespace brelox {

HANDLE startThread(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept
{
    return CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

} // namespace brelox
