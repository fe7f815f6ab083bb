#include "common/InstallerError.h"

#include "common/UniqueResource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

namespace brelox {

const char* failureText(const std::exception& failure) noexcept
{
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return "bad allocation";
    if (dynamic_cast<const std::length_error*>(&failure))
        return "vector too long";
    const char* text = failure.what();
    if (text == nullptr || *text == '\0')
        return "Unknown exception";
    return text;
}

Failure currentFailure() noexcept
{
    Failure failure;
    failure.exception = std::current_exception();
    // Rethrowing the exception being handled copies nothing.
    try {
        throw;
    } catch (const std::exception& error) {
        failure.text = failureText(error);
    } catch (...) {
        failure.text = "Unknown exception";
    }
    return failure;
}

std::size_t errorLineBytes(const char* message, char (&line)[ErrorLineCapacity]) noexcept
{
    static constexpr char Prefix[] = "Installer error: ";
    static constexpr std::size_t PrefixLength = sizeof Prefix - 1;
    std::memcpy(line, Prefix, PrefixLength);
    std::size_t length = PrefixLength;

    // One ANSI byte never gives more than one UTF-16 unit.
    wchar_t wide[ErrorLineCapacity];
    const std::size_t messageLength = message == nullptr ? 0 : std::min(std::strlen(message), ErrorLineCapacity);
    const int units = messageLength == 0 ? 0
                                         : MultiByteToWideChar(CP_ACP, 0, message, static_cast<int>(messageLength),
                                                               wide, static_cast<int>(ErrorLineCapacity));
    // Room is kept for CR LF; a text cut there ends on a whole character, since the
    // conversion writes nothing of one that does not fit.
    const int room = static_cast<int>(ErrorLineCapacity - PrefixLength - 2);
    for (int take = units; take > 0; --take) {
        const int written = WideCharToMultiByte(CP_UTF8, 0, wide, take, line + length, room, nullptr, nullptr);
        if (written > 0) {
            length += static_cast<std::size_t>(written);
            break;
        }
    }
    line[length++] = '\r';
    line[length++] = '\n';
    return length;
}

namespace {

// A line on its way out, held by the thread that writes it. A slot is taken by the caller and
// given back by the writer when the write has ended, however late: a caller that has stopped
// waiting never reuses a line that an output may still be reading.
struct PendingLine {
    std::atomic<bool> taken{false};
    HANDLE output = nullptr;
    char bytes[ErrorLineCapacity];
    DWORD size = 0;
};

// Every failure of a run has its line: the worker's, the sequence's, and room to spare for
// writes that an output holds for ever.
PendingLine pendingLines[4];

DWORD WINAPI writePendingLine(LPVOID parameter)
{
    auto& pending = *static_cast<PendingLine*>(parameter);
    DWORD written = 0;
    (void)WriteFile(pending.output, pending.bytes, pending.size, &written, nullptr);
    pending.taken.store(false);
    return 0;
}

} // namespace

void writeErrorLine(HANDLE output, const char* message, DWORD waitLimitMilliseconds) noexcept
{
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return;
    PendingLine* pending = nullptr;
    for (PendingLine& slot : pendingLines) {
        if (!slot.taken.exchange(true)) {
            pending = &slot;
            break;
        }
    }
    // Every slot still held by an output that takes nothing: this one would wait as well.
    if (pending == nullptr)
        return;
    pending->output = output;
    pending->size = static_cast<DWORD>(errorLineBytes(message, pending->bytes));
    const UniqueHandle writer(CreateThread(nullptr, 0, &writePendingLine, pending, 0, nullptr));
    if (!writer) {
        // Without a thread the line is skipped: written here, an output that takes nothing
        // would hold the run for good.
        pending->taken.store(false);
        return;
    }
    (void)WaitForSingleObject(writer.get(), waitLimitMilliseconds);
}

bool isInteractiveStation(const USEROBJECTFLAGS* flags, bool inSessionZero) noexcept
{
    return !inSessionZero && (flags == nullptr || (flags->dwFlags & WSF_VISIBLE) != 0);
}

bool processStationIsInteractive() noexcept
{
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    const HWINSTA station = GetProcessWindowStation();
    const bool read =
        station != nullptr && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) != 0;
    DWORD session = 0;
    const bool sessionZero = ProcessIdToSessionId(GetCurrentProcessId(), &session) != 0 && session == 0;
    return isInteractiveStation(read ? &flags : nullptr, sessionZero);
}

void showInstallerError(const char* message) noexcept
{
    writeErrorLine(GetStdHandle(STD_ERROR_HANDLE), message, ErrorLineWaitMilliseconds);
    if (processStationIsInteractive())
        (void)MessageBoxA(nullptr, message, "Installer error", MB_ICONERROR);
}

} // namespace brelox
