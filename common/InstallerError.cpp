#include "common/InstallerError.h"

#include "common/DecimalText.h"
#include "common/RunJournal.h"
#include "common/UniqueResource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

namespace brelox {

ExplainedError::ExplainedError(const char* message, DWORD code, const std::wstring& path, const wchar_t* advice)
    : std::runtime_error(message), code_(code),
      subject_(path.empty() ? nullptr : std::make_shared<const std::wstring>(path)), advice_(advice)
{
}

ExplainedError ExplainedError::aboutEntry(const char* message, const std::wstring& entryName)
{
    ExplainedError error(message, 0, entryName);
    error.subjectIsEntry_ = true;
    return error;
}

namespace {

// Text appended in a fixed buffer, cut where the buffer ends; the buffer always holds a
// terminated text.
class WideText {
public:
    WideText(wchar_t* buffer, std::size_t capacity) noexcept : buffer_(buffer), capacity_(capacity)
    {
        buffer_[0] = L'\0';
    }

    void append(const wchar_t* text) noexcept
    {
        for (; text != nullptr && *text != L'\0' && length_ + 1 < capacity_; ++text)
            buffer_[length_++] = *text;
        buffer_[length_] = L'\0';
    }

    void append(const wchar_t* begin, const wchar_t* end) noexcept
    {
        for (; begin != end && length_ + 1 < capacity_; ++begin)
            buffer_[length_++] = *begin;
        buffer_[length_] = L'\0';
    }

    void appendNumber(DWORD value) noexcept
    {
        wchar_t digits[DecimalDigitsCapacity];
        append(decimalDigits(value, digits), digits + DecimalDigitsCapacity);
    }

    // The ANSI text as the box reads it.
    void appendAnsi(const char* text) noexcept
    {
        const std::size_t size = text == nullptr ? 0 : std::min(std::strlen(text), capacity_ - 1 - length_);
        const int units = size == 0 ? 0
                                    : MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), buffer_ + length_,
                                                          static_cast<int>(capacity_ - 1 - length_));
        length_ += static_cast<std::size_t>(units);
        buffer_[length_] = L'\0';
    }

    std::size_t length() const noexcept { return length_; }

private:
    wchar_t* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

} // namespace

std::size_t systemMessage(DWORD code, wchar_t* text, std::size_t capacity) noexcept
{
    if (capacity == 0)
        return 0;
    // FORMAT_MESSAGE_MAX_WIDTH_MASK turns the line breaks of a text written over several lines
    // into spaces; a break the text asks for itself (%n) still comes as CR LF, and becomes a
    // space below: the standard error line has one line per failure.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
                                      | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, code, 0, text, static_cast<DWORD>(capacity), nullptr);
    // The system's texts end with a line end (and some with spaces before it).
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
        --length;
    std::size_t kept = 0;
    for (std::size_t index = 0; index < length; ++index) {
        const bool lineEnd = text[index] == L'\r' || text[index] == L'\n';
        if (!lineEnd)
            text[kept++] = text[index];
        else if (kept > 0 && text[kept - 1] != L' ')
            text[kept++] = L' ';
    }
    text[kept] = L'\0';
    return kept;
}

std::size_t failureDetail(const std::exception& failure, wchar_t (&detail)[FailureDetailCapacity]) noexcept
{
    WideText text(detail, FailureDetailCapacity);
    const auto* explained = dynamic_cast<const ExplainedError*>(&failure);
    if (explained == nullptr)
        return 0;
    const auto separate = [&text] {
        if (text.length() > 0)
            text.append(L" ");
    };
    if (explained->code() != 0) {
        text.append(L"Windows error ");
        text.appendNumber(explained->code());
        wchar_t message[512];
        if (systemMessage(explained->code(), message, sizeof message / sizeof message[0]) > 0) {
            text.append(L": ");
            text.append(message);
        }
    }
    if (explained->advice() != nullptr) {
        separate();
        text.append(explained->advice());
    }
    if (*explained->subject() != L'\0') {
        separate();
        text.append(explained->subjectIsEntry() ? L"Entry: " : L"Path: ");
        text.append(explained->subject());
    }
    return text.length();
}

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
        failure.error = &error;
    } catch (...) {
        failure.text = "Unknown exception";
    }
    return failure;
}

namespace {

constexpr char ErrorLinePrefix[] = "Installer error: ";

// The text in UTF-8 after the bytes already in line, then CR LF. Room is kept for CR LF; a text
// cut there ends on a whole character, since the conversion writes nothing of one that does
// not fit.
std::size_t finishLine(const wchar_t* text, std::size_t units, char (&line)[ErrorLineCapacity], std::size_t length) noexcept
{
    const int room = static_cast<int>(ErrorLineCapacity - length - 2);
    for (int take = static_cast<int>(units); take > 0; --take) {
        const int written = WideCharToMultiByte(CP_UTF8, 0, text, take, line + length, room, nullptr, nullptr);
        if (written > 0) {
            length += static_cast<std::size_t>(written);
            break;
        }
    }
    line[length++] = '\r';
    line[length++] = '\n';
    return length;
}

// The failure's one-line text: its text, then " (<detail>)" when there is a detail.
std::size_t failureLineText(const char* message, const wchar_t* detail, wchar_t* buffer, std::size_t capacity) noexcept
{
    WideText text(buffer, capacity);
    text.appendAnsi(message);
    if (detail != nullptr && *detail != L'\0') {
        text.append(L" (");
        text.append(detail);
        text.append(L")");
    }
    return text.length();
}

} // namespace

std::size_t errorLineBytes(const char* message, char (&line)[ErrorLineCapacity], const wchar_t* detail) noexcept
{
    constexpr std::size_t PrefixLength = sizeof ErrorLinePrefix - 1;
    std::memcpy(line, ErrorLinePrefix, PrefixLength);
    // One ANSI byte never gives more than one UTF-16 unit.
    wchar_t wide[ErrorLineCapacity];
    const std::size_t units = failureLineText(message, detail, wide, ErrorLineCapacity);
    return finishLine(wide, units, line, PrefixLength);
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

namespace {

// Writes the line that fill() puts into the slot's bytes.
template <typename Fill>
void writePendingLineOf(HANDLE output, DWORD waitLimitMilliseconds, Fill&& fill) noexcept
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
    pending->size = static_cast<DWORD>(fill(pending->bytes));
    const UniqueHandle writer(CreateThread(nullptr, 0, &writePendingLine, pending, 0, nullptr));
    if (!writer) {
        // Without a thread the line is skipped: written here, an output that takes nothing
        // would hold the run for good.
        pending->taken.store(false);
        return;
    }
    (void)WaitForSingleObject(writer.get(), waitLimitMilliseconds);
}

} // namespace

void writeErrorLine(HANDLE output, const char* message, DWORD waitLimitMilliseconds, const wchar_t* detail) noexcept
{
    writePendingLineOf(output, waitLimitMilliseconds,
                       [&](char (&bytes)[ErrorLineCapacity]) { return errorLineBytes(message, bytes, detail); });
}

void writeOutputLine(HANDLE output, const wchar_t* text, DWORD waitLimitMilliseconds) noexcept
{
    writePendingLineOf(output, waitLimitMilliseconds, [&](char (&bytes)[ErrorLineCapacity]) {
        return finishLine(text, text == nullptr ? 0 : std::wcslen(text), bytes, 0);
    });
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

namespace {

std::size_t detailOf(const Failure& failure, wchar_t (&detail)[FailureDetailCapacity]) noexcept
{
    detail[0] = L'\0';
    return failure.error != nullptr ? failureDetail(*failure.error, detail) : 0;
}

} // namespace

void reportInstallerErrorLine(const Failure& failure) noexcept
{
    wchar_t detail[FailureDetailCapacity];
    (void)detailOf(failure, detail);
    wchar_t line[JournalFailureTextCapacity];
    (void)failureLineText(failure.text, detail, line, JournalFailureTextCapacity);
    journalFailure(line);
    writeErrorLine(GetStdHandle(STD_ERROR_HANDLE), failure.text, ErrorLineWaitMilliseconds, detail);
}

void showInstallerErrorBox(const Failure& failure) noexcept
{
    if (!processStationIsInteractive())
        return;
    wchar_t detail[FailureDetailCapacity];
    (void)detailOf(failure, detail);
    wchar_t box[ErrorLineCapacity];
    WideText text(box, ErrorLineCapacity);
    text.appendAnsi(failure.text);
    if (detail[0] != L'\0') {
        text.append(L"\n");
        text.append(detail);
    }
    (void)MessageBoxW(nullptr, box, L"Installer error", MB_ICONERROR);
}

void showInstallerError(const Failure& failure) noexcept
{
    reportInstallerErrorLine(failure);
    showInstallerErrorBox(failure);
}

} // namespace brelox
