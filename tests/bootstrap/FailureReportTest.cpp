// Where a failure is told: the standard error line, written without ever holding the run up,
// and the run mode and boxes that follow from the window station.
#include "bootstrap/RunMode.h"
#include "common/InstallerError.h"
#include "common/RunJournal.h"
#include "common/UniqueResource.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace brelox {
namespace {

using test::narrow;

std::string lineOf(const char* message)
{
    char line[ErrorLineCapacity];
    return std::string(line, errorLineBytes(message, line));
}

TEST(ErrorLine, IsThePrefixTheTextAndCrLf)
{
    const struct {
        const char* message;
        std::string expected;
    } cases[] = {
        {"Failed to extract file data!", "Installer error: Failed to extract file data!\r\n"},
        {"Failed to start installer front-end application.",
         "Installer error: Failed to start installer front-end application.\r\n"},
        {"", "Installer error: \r\n"},
        {nullptr, "Installer error: \r\n"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(lineOf(row.message), row.expected);
}

TEST(ErrorLine, ALongTextIsCutToTheCapacityAndStillEndsTheLine)
{
    const std::string text(3 * ErrorLineCapacity, 'x');
    const std::string line = lineOf(text.c_str());
    ASSERT_EQ(line.size(), ErrorLineCapacity);
    EXPECT_EQ(line.substr(0, 18), "Installer error: x");
    EXPECT_EQ(line.substr(line.size() - 3), "x\r\n");
}

std::wstring systemText(DWORD code)
{
    wchar_t text[512];
    return std::wstring(text, systemMessage(code, text, 512));
}

std::wstring detailOf(const std::exception& failure)
{
    wchar_t detail[FailureDetailCapacity];
    return std::wstring(detail, failureDetail(failure, detail));
}

TEST(SystemMessage, IsTheSystemsTextWithoutItsLineEnd)
{
    for (const DWORD code : {2u, 5u, 112u, 193u}) {
        const std::wstring text = systemText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << narrow(text);
        EXPECT_NE(text.back(), L' ') << narrow(text);
    }
    // A code the system has no text for.
    EXPECT_EQ(systemText(0x2000FFF1), L"");
}

// The standard error line promises one line per failure, and on Windows many system texts are
// written over several lines. Every code of the system's own range whose text, as FormatMessageW
// gives it plainly, has a line break inside is checked; where the system has none (Wine's texts
// are all one line), a table of the codes the bootstrapper meets is.
TEST(SystemMessage, IsOneLineWhereverTheSystemsTextBreaksItsLines)
{
    std::vector<DWORD> broken;
    for (DWORD code = 0; code < 16000; ++code) {
        wchar_t text[2048];
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, 2048, nullptr);
        while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
            --length;
        if (std::wstring(text, length).find_first_of(L"\r\n") != std::wstring::npos)
            broken.push_back(code);
    }
    std::cout << broken.size() << " system texts with a line break inside\n";
    const std::vector<DWORD> codes = !broken.empty()
                                         ? broken
                                         : std::vector<DWORD>{2, 3, 5, 32, 87, 112, 183, 193, 216, 225, 226, 740, 1260,
                                                              1307, 1314, 0x2000FFF1};
    for (const DWORD code : codes) {
        const std::wstring text = systemText(code);
        EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << code << ": " << narrow(text);
    }
}

// The second line: the code with the system's text, the advice, the path or the entry.
TEST(FailureDetail, SaysTheCodeTheSystemsTextTheAdviceAndWhatItConcerns)
{
    const std::wstring missing = systemText(ERROR_FILE_NOT_FOUND);
    const std::wstring full = systemText(ERROR_DISK_FULL);
    const struct {
        const char* name;
        std::function<void()> raise;
        std::wstring detail;
    } cases[] = {
        {"code and path", [] { throw ExplainedError("x", ERROR_DISK_FULL, L"C:\\Temp\\w\\InstallerData.7z"); },
         L"Windows error 112: " + full + L" Path: C:\\Temp\\w\\InstallerData.7z"},
        {"code alone", [] { throw ExplainedError("x", ERROR_FILE_NOT_FOUND); }, L"Windows error 2: " + missing},
        {"code, advice and path", [] { throw ExplainedError("x", ERROR_FILE_NOT_FOUND, L"C:\\w\\a.exe", L"Do this."); },
         L"Windows error 2: " + missing + L" Do this. Path: C:\\w\\a.exe"},
        {"a code without a text", [] { throw ExplainedError("x", 0x2000FFF1, L"C:\\p"); },
         L"Windows error 536936433 Path: C:\\p"},
        {"no call failed: the entry", [] { throw ExplainedError::aboutEntry("x", L"platforms/q\u00e9.dll"); },
         L"Entry: platforms/q\u00e9.dll"},
        {"no call failed: the path", [] { throw ExplainedError("x", 0, L"C:\\p"); }, L"Path: C:\\p"},
        {"a plain failure", [] { throw std::runtime_error("x"); }, L""},
        {"out of memory", [] { throw std::bad_alloc(); }, L""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            row.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& failure) {
            EXPECT_EQ(detailOf(failure), row.detail);
            // The fixed text stays what() is.
            if (dynamic_cast<const ExplainedError*>(&failure) != nullptr) {
                EXPECT_STREQ(failure.what(), "x");
            }
        }
    }
}

// A path longer than the line's room is cut, and the detail still ends the line.
TEST(FailureDetail, ALongPathIsCutToTheCapacity)
{
    const ExplainedError error("x", 0, L"C:\\" + std::wstring(40000, L'p'));
    wchar_t detail[FailureDetailCapacity];
    EXPECT_EQ(failureDetail(error, detail), FailureDetailCapacity - 1);
    EXPECT_EQ(detail[FailureDetailCapacity - 1], L'\0');
}

TEST(ErrorLine, CarriesTheDetailInParenthesesAfterTheText)
{
    char line[ErrorLineCapacity];
    const std::string text(line, errorLineBytes("Failed to write archive data", line,
                                                L"Windows error 112: Disk full. Path: C:\\T\u00e9mp\\a.7z"));
    EXPECT_EQ(text, "Installer error: Failed to write archive data (Windows error 112: Disk full. Path: C:\\T\xc3\xa9mp\\a.7z)\r\n");
    const std::string plain(line, errorLineBytes("Failed to write archive data", line, L""));
    EXPECT_EQ(plain, "Installer error: Failed to write archive data\r\n");
}

// What was reported is kept for the log, with its detail, in order, from any thread.
TEST(RunJournal, KeepsEachReportedFailureAndEachPhaseInOrder)
{
    journalStart();
    journalPhase("working directory");
    try {
        throw ExplainedError("Failed to create directory", ERROR_ACCESS_DENIED, L"C:\\w\\d");
    } catch (...) {
        const Failure failure = currentFailure();
        std::thread([&failure] { reportInstallerErrorLine(failure); }).join();
    }
    Sleep(20);
    journalPhase("clean-up");
    ASSERT_EQ(journalFailureCount(), 1u);
    EXPECT_EQ(std::wstring(journalFailureText(0)),
              L"Failed to create directory (Windows error 5: " + systemText(ERROR_ACCESS_DENIED) + L" Path: C:\\w\\d)");
    JournalPhase phases[JournalPhaseCapacity];
    ASSERT_EQ(journalPhases(phases, JournalPhaseCapacity), 2u);
    EXPECT_STREQ(phases[0].name, "working directory");
    EXPECT_STREQ(phases[1].name, "clean-up");
    EXPECT_GE(phases[0].seconds, 0.0);
    EXPECT_GE(phases[1].seconds - phases[0].seconds, 0.015);

    // More than it holds: the first are kept, the rest dropped.
    journalStart();
    for (std::size_t index = 0; index < JournalFailureCapacity + 3; ++index)
        journalFailure(index == 0 ? L"first" : L"later");
    EXPECT_EQ(journalFailureCount(), JournalFailureCapacity);
    EXPECT_EQ(std::wstring(journalFailureText(0)), L"first");
    EXPECT_EQ(journalFailureCount() == JournalFailureCapacity && journalPhases(phases, JournalPhaseCapacity) == 0, true);
}

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

Pipe makePipe(DWORD size)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, size));
    return Pipe{UniqueHandle(read), UniqueHandle(write)};
}

std::string readAvailable(HANDLE pipe)
{
    std::string bytes;
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, chunk, sizeof chunk, &read, nullptr) || read == 0)
            break;
        bytes.append(chunk, read);
    }
    return bytes;
}

// A watchdog for calls that must come back: a hang fails the test instead of stopping it.
constexpr auto Watchdog = std::chrono::seconds(30);

TEST(WriteErrorLine, WritesTheWholeLineInOneGo)
{
    const Pipe pipe = makePipe(0);
    writeErrorLine(pipe.write.get(), "Failed to load splash file", ErrorLineWaitMilliseconds);
    EXPECT_EQ(readAvailable(pipe.read.get()), "Installer error: Failed to load splash file\r\n");
}

// A GUI program started from Explorer has no standard error, and one started by a careless
// parent may hold the number of a handle long closed.
TEST(WriteErrorLine, MissingOrClosedOutputsAreSkipped)
{
    HANDLE closed = nullptr;
    {
        const Pipe pipe = makePipe(0);
        closed = pipe.write.get();
    }
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (const HANDLE output : {HANDLE(nullptr), INVALID_HANDLE_VALUE, closed, event.get()}) {
        auto call = std::async(std::launch::async, [output] { writeErrorLine(output, "text", 100); });
        EXPECT_EQ(call.wait_for(Watchdog), std::future_status::ready) << "writing to " << output << " never returned";
    }
}

// An agent that keeps standard error in a pipe and reads it only at the end, behind a pipe
// filled by someone else: the run goes on after the wait limit, and the line follows as soon
// as the reader makes room.
TEST(WriteErrorLine, AFullPipeHoldsTheRunOnlyForTheLimitAndTheLineComesLater)
{
    const Pipe pipe = makePipe(4096);
    DWORD nonBlocking = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(pipe.write.get(), &nonBlocking, nullptr, nullptr));
    const std::string filler(512, 'f');
    std::size_t filled = 0;
    for (DWORD written = 1; written != 0 && filled < (64u << 20); filled += written) {
        written = 0;
        if (!WriteFile(pipe.write.get(), filler.data(), static_cast<DWORD>(filler.size()), &written, nullptr))
            break;
    }
    ASSERT_GT(filled, 0u);
    DWORD blocking = PIPE_WAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(pipe.write.get(), &blocking, nullptr, nullptr));

    auto call = std::async(std::launch::async, [&] { writeErrorLine(pipe.write.get(), "late", 200); });
    ASSERT_EQ(call.wait_for(Watchdog), std::future_status::ready) << "a full pipe held the run";

    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + Watchdog;
    const std::string line = "Installer error: late\r\n";
    while (received.size() < filled + line.size() && std::chrono::steady_clock::now() < deadline) {
        received += readAvailable(pipe.read.get());
        Sleep(10);
    }
    EXPECT_EQ(received.size(), filled + line.size());
    EXPECT_EQ(received.substr(filled), line);
}

TEST(WindowStation, OnlyAStationWithoutWsfVisibleIsNotInteractive)
{
    const struct {
        bool flagsRead;
        DWORD flags;
        bool inSessionZero;
        bool interactive;
    } cases[] = {
        {true, WSF_VISIBLE, false, true},
        {true, WSF_VISIBLE | 0x2, false, true},
        {true, 0, false, false},
        {true, 0x2, false, false},
        {false, 0, false, true}, // unknown: as before the question was asked
        // A service's WinSta0 in session 0 is visible, yet nobody is there to answer.
        {true, WSF_VISIBLE, true, false},
        {false, 0, true, false},
    };
    for (const auto& row : cases) {
        USEROBJECTFLAGS flags{};
        flags.dwFlags = row.flags;
        EXPECT_EQ(isInteractiveStation(row.flagsRead ? &flags : nullptr, row.inSessionZero), row.interactive)
            << "read " << row.flagsRead << ", flags " << row.flags << ", session 0 " << row.inSessionZero;
    }
    // The test runs on Wine's interactive desktop.
    EXPECT_TRUE(processStationIsInteractive());
}

TEST(RunModeChoice, SilentWithSlashSOrWhereNobodyCanSeeASplash)
{
    const struct {
        ArgumentList arguments;
        bool interactiveStation;
        RunMode mode;
    } cases[] = {
        {{}, true, RunMode::WithSplash},
        {{L"--lang=de"}, true, RunMode::WithSplash},
        {{L"/S"}, true, RunMode::Silent},
        {{}, false, RunMode::Silent},
        {{L"--lang=de"}, false, RunMode::Silent},
        {{L"/S"}, false, RunMode::Silent},
        {{L"/s"}, true, RunMode::WithSplash},
    };
    for (const auto& row : cases)
        EXPECT_EQ(chooseRunMode(row.arguments, row.interactiveStation), row.mode)
            << ::testing::PrintToString(row.arguments) << ", interactive " << row.interactiveStation;
}

} // namespace
} // namespace brelox
