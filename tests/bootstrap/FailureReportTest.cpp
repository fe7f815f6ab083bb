// Where a failure is told: the standard error line, written without ever holding the run up,
// and the run mode and boxes that follow from the window station.
#include "bootstrap/RunMode.h"
#include "common/InstallerError.h"
#include "common/UniqueResource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace brelox {
namespace {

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
