#pragma once

#include "common/UniqueResource.h"

#include <windows.h>

namespace brelox {

// Starts a thread that runs routine(parameter) at once; a null handle when none can be started.
// A parameter wherever threads start, so that a test can make any of them fail to.
using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept;

inline HANDLE startThread(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept
{
    return CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

// A Win32 thread that runs task() once and is waited for before its owner lets go of it, so
// nothing the task uses (the workspace, a decoded block, the task itself) can go first. The
// task must outlive the thread and must not throw. When the thread cannot be created,
// started() is false and nothing runs: the owner decides whether to run the task itself.
class JoinedThread {
public:
    JoinedThread() noexcept = default;
    template <typename Task>
    explicit JoinedThread(Task& task, ThreadStarter start = startThread) noexcept : handle_(start(&run<Task>, &task))
    {
    }
    JoinedThread(JoinedThread&&) noexcept = default;
    JoinedThread& operator=(JoinedThread&& other) noexcept
    {
        if (this != &other) {
            join();
            handle_ = std::move(other.handle_);
        }
        return *this;
    }
    ~JoinedThread() { join(); }

    bool started() const noexcept { return static_cast<bool>(handle_); }
    HANDLE handle() const noexcept { return handle_.get(); }

    void join() noexcept
    {
        if (handle_) {
            (void)WaitForSingleObject(handle_.get(), INFINITE);
            handle_.reset();
        }
    }

private:
    template <typename Task>
    static DWORD WINAPI run(LPVOID task)
    {
        (*static_cast<Task*>(task))();
        return 0;
    }

    UniqueHandle handle_;
};

// A CRITICAL_SECTION owned by its scope, with its lock as a scope too.
class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { DeleteCriticalSection(&section_); }

    CRITICAL_SECTION* get() noexcept { return &section_; }

private:
    CRITICAL_SECTION section_;
};

class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) noexcept : section_(section) { EnterCriticalSection(section_.get()); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() { LeaveCriticalSection(section_.get()); }

private:
    CriticalSection& section_;
};

// The logical processors this process may run on: those of every processor group, fewer when
// its affinity mask (set by "start /affinity", or by a job object it runs in) allows fewer.
// 1 when the system will not say.
inline unsigned logicalProcessorCount() noexcept
{
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count == 0) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        count = system.dwNumberOfProcessors;
    }
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    // A process spread over several groups reports a mask of 0: its group's mask says nothing.
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
        DWORD allowed = 0;
        for (; processMask != 0; processMask &= processMask - 1)
            ++allowed;
        count = count == 0 ? allowed : (allowed < count ? allowed : count);
    }
    return count == 0 ? 1u : static_cast<unsigned>(count);
}

} // namespace brelox
