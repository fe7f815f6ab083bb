// Memory that runs out anywhere in the extraction job, on any of its threads: the job ends as a
// failure of its own, with its box, and leaves nothing open behind it; never in std::terminate,
// which would show no box and leave the working directory behind.
#include "extraction/ExtractionJob.h"

#include "tests/extraction/ExtractionTestSupport.h"
#include "workspace/TempWorkspace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Armed with n, the n-th allocation from then on (counting from 0, over every thread) fails;
// all others succeed.
std::atomic<long> allocationsBeforeFailure{-1};
enum class Failed { Nothing, Throwing, Nothrow };
std::atomic<Failed> allocationFailed{Failed::Nothing};

bool thisAllocationFails(Failed kind) noexcept
{
    if (allocationsBeforeFailure.load() < 0 || allocationsBeforeFailure.fetch_sub(1) != 0)
        return false;
    allocationFailed = kind;
    return true;
}

void* allocate(std::size_t size)
{
    if (thisAllocationFails(Failed::Throwing))
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept
{
    return thisAllocationFails(Failed::Nothrow) ? nullptr : std::malloc(size == 0 ? 1 : size);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace brelox {
namespace {

// Reads and closes "Installer error" boxes on a thread of its own without allocating, so that
// it works while allocations fail.
class BoxCloser {
public:
    BoxCloser() : thread_(CreateThread(nullptr, 0, &watch, this, 0, nullptr)) {}
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;
    ~BoxCloser()
    {
        stop_ = true;
        if (thread_)
            (void)WaitForSingleObject(thread_.get(), INFINITE);
    }

    bool running() const noexcept { return static_cast<bool>(thread_); }
    int boxes() const noexcept { return boxes_; }
    const wchar_t* lastText() const noexcept { return text_; }
    void reset() noexcept { boxes_ = 0; }

private:
    static DWORD WINAPI watch(LPVOID self)
    {
        static_cast<BoxCloser*>(self)->watch();
        return 0;
    }

    void watch() noexcept
    {
        while (!stop_) {
            const HWND box = FindWindowW(L"#32770", L"Installer error");
            if (box == nullptr || !IsWindowVisible(box)) {
                Sleep(5);
                continue;
            }
            // A message box keeps its text in the static control 0xFFFF.
            (void)GetDlgItemTextW(box, 0xFFFF, text_, static_cast<int>(std::size(text_)));
            ++boxes_;
            (void)PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
            while (IsWindow(box) && !stop_)
                Sleep(5);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> boxes_{0};
    wchar_t text_[256] = {};
    UniqueHandle thread_;
};

TEST(ExtractionJobMemory, RunningOutAtAnyAllocationEndsInTheJobsBox)
{
    const FrontEndNameSet names = frontEndNameSet();
    BoxCloser closer;
    ASSERT_TRUE(closer.running());
    int failedRuns = 0;
    for (long allocation = 0;; ++allocation) {
        SCOPED_TRACE(allocation);
        std::wstring workspacePath;
        Failed failed = Failed::Nothing;
        {
            const TempWorkspace workspace;
            workspacePath = workspace.path();
            ExtractionJob job(workspace.path(), names);
            closer.reset();
            allocationFailed = Failed::Nothing;
            allocationsBeforeFailure = allocation;
            job();
            allocationsBeforeFailure = -1;
            failed = allocationFailed;
            if (failed == Failed::Throwing) {
                EXPECT_FALSE(job.succeeded());
                EXPECT_EQ(closer.boxes(), 1);
                EXPECT_STREQ(closer.lastText(), L"bad allocation");
            } else if (failed == Failed::Nothrow) {
                // A buffer asked for without throwing has a way round (the payload's bytes from
                // the mapped view): success, or the job's box, but never both or neither.
                EXPECT_EQ(job.succeeded(), closer.boxes() == 0);
                if (closer.boxes() != 0) {
                    EXPECT_STREQ(closer.lastText(), L"bad allocation");
                }
            } else {
                EXPECT_TRUE(job.succeeded());
                EXPECT_EQ(closer.boxes(), 0);
            }
        }
        // Nothing of the job holds a file open: the working directory went with its owner.
        EXPECT_FALSE(test::pathExists(workspacePath));
        if (failed == Failed::Nothing)
            break;
        ++failedRuns;
        if (HasFailure())
            break;
    }
    std::cout << "the job ended in its box, or went round, at each of its " << failedRuns << " allocations\n";
    EXPECT_GT(failedRuns, 10);
}

} // namespace
} // namespace brelox
