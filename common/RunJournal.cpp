#include "common/RunJournal.h"

#include <atomic>
#include <cwchar>

namespace brelox {

namespace {

struct PhaseSlot {
    const char* name;
    LONGLONG ticks;
};

struct FailureSlot {
    wchar_t text[JournalFailureTextCapacity];
};

LARGE_INTEGER startTicks{};
PhaseSlot phaseSlots[JournalPhaseCapacity];
std::atomic<std::size_t> phaseCount{0};
FailureSlot failureSlots[JournalFailureCapacity];
std::atomic<std::size_t> failureCount{0};

LONGLONG now() noexcept
{
    LARGE_INTEGER ticks{};
    (void)QueryPerformanceCounter(&ticks);
    return ticks.QuadPart;
}

} // namespace

void journalStart() noexcept
{
    startTicks.QuadPart = now();
    phaseCount.store(0);
    failureCount.store(0);
}

void journalPhase(const char* name) noexcept
{
    const std::size_t slot = phaseCount.fetch_add(1);
    if (slot >= JournalPhaseCapacity)
        return;
    phaseSlots[slot] = PhaseSlot{name, now()};
}

void journalFailure(const wchar_t* text) noexcept
{
    const std::size_t slot = failureCount.fetch_add(1);
    if (slot >= JournalFailureCapacity)
        return;
    wchar_t* const target = failureSlots[slot].text;
    std::size_t length = 0;
    for (; text != nullptr && text[length] != L'\0' && length + 1 < JournalFailureTextCapacity; ++length)
        target[length] = text[length];
    target[length] = L'\0';
}

std::size_t journalPhases(JournalPhase* phases, std::size_t capacity) noexcept
{
    LARGE_INTEGER frequency{};
    (void)QueryPerformanceFrequency(&frequency);
    const double perSecond = frequency.QuadPart > 0 ? static_cast<double>(frequency.QuadPart) : 1.0;
    std::size_t count = phaseCount.load();
    count = count < JournalPhaseCapacity ? count : JournalPhaseCapacity;
    count = count < capacity ? count : capacity;
    for (std::size_t index = 0; index < count; ++index)
        phases[index] = JournalPhase{phaseSlots[index].name,
                                     static_cast<double>(phaseSlots[index].ticks - startTicks.QuadPart) / perSecond};
    return count;
}

std::size_t journalFailureCount() noexcept
{
    const std::size_t count = failureCount.load();
    return count < JournalFailureCapacity ? count : JournalFailureCapacity;
}

const wchar_t* journalFailureText(std::size_t index) noexcept
{
    return index < journalFailureCount() ? failureSlots[index].text : L"";
}

} // namespace brelox
