#pragma once

#include <windows.h>

#include <cstddef>

namespace brelox {

// What the run did, kept for the failure log: each phase with its time since the start, and
// each failure reported, as its one-line text. Process-wide and fixed in size, so that any
// thread records without allocating, even when memory has run out; what does not fit is
// dropped.
inline constexpr std::size_t JournalPhaseCapacity = 32;
inline constexpr std::size_t JournalFailureCapacity = 8;
inline constexpr std::size_t JournalFailureTextCapacity = 2560;

struct JournalPhase {
    const char* name = nullptr; // a static text
    double seconds = 0;         // since journalStart()
};

// The run's time zero; also forgets what an earlier run in this process recorded.
void journalStart() noexcept;
// name: a static text ("working directory", "splash", ...), recorded when the phase is over.
void journalPhase(const char* name) noexcept;
// text: the failure's text and its second line, as standard error has them.
void journalFailure(const wchar_t* text) noexcept;

// Read only once the threads that record have ended.
std::size_t journalPhases(JournalPhase* phases, std::size_t capacity) noexcept;
std::size_t journalFailureCount() noexcept;
const wchar_t* journalFailureText(std::size_t index) noexcept;

} // namespace brelox
