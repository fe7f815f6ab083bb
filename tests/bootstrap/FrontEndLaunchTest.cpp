#include "bootstrap/FrontEndProcess.h"
#include "common/FrontEndContract.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

namespace brelox {
namespace {

using namespace brelox::test;

std::wstring ownModulePath()
{
    wchar_t path[32768] = {};
    (void)GetModuleFileNameW(nullptr, path, 32768);
    return path;
}

// A directory shaped like a workspace (with a space in its name, as user temp folders have)
// holding the stand-in front-end.
class FrontEndLaunch : public ::testing::Test {
protected:
    FrontEndLaunch() : scratch_(), workspace_(scratch_.path() + L"work space\\")
    {
        EXPECT_TRUE(CreateDirectoryW(workspace_.c_str(), nullptr));
        EXPECT_TRUE(CopyFileW(standInFrontEndPath().c_str(), frontEndPath().c_str(), FALSE));
        environment_.set(L"STANDIN_REPORT", reportPath());
    }

    std::wstring frontEndPath() const { return workspace_ + FrontEndExecutableName; }
    std::wstring reportPath() const { return scratch_.path() + L"report.txt"; }

    // Starts the front-end the way the bootstrapper does and waits for it.
    DWORD launchAndWait(const ArgumentList& arguments)
    {
        FrontEndProcess process;
        EXPECT_TRUE(launchProcess(frontEndPath(), buildFrontEndArguments(arguments), workspace_, process));
        EXPECT_NE(process.processId, 0u);
        return waitForFrontEnd(process);
    }

    ScratchDirectory scratch_;
    std::wstring workspace_;
    ScopedEnvironment environment_;
};

// The workspace's name has a space, so the program's token is quoted.
TEST_F(FrontEndLaunch, CommandLineIsThePathThenTheQuotedOptionThenEachArgumentQuoted)
{
    const std::wstring program = L"\"" + frontEndPath() + L"\"";
    const std::wstring option = L"\"--distrib-name=" + ownModulePath() + L"\"";
    const std::pair<ArgumentList, std::wstring> cases[] = {
        {{}, L" "},
        {{L"/S", L"a b"}, L" \"/S\" \"a b\""},
        {{L"C:\\target dir\\", L"/S"}, L" \"C:\\target dir\\\\\" \"/S\""},
        {{L"say\"hi"}, L" \"say\\\"hi\""},
        {{L"", L"\x0416"}, L" \"\" \"\x0416\""},
    };
    for (const auto& [arguments, tail] : cases) {
        launchAndWait(arguments);
        const StandInReport report = readStandInReport(reportPath());
        EXPECT_EQ(report.commandLine, program + L" " + option + tail);
        ArgumentList expected = {frontEndPath(), L"--distrib-name=" + ownModulePath()};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(report.arguments, expected);
    }
}

TEST_F(FrontEndLaunch, RunsInTheWorkspaceWithoutStandardInput)
{
    launchAndWait({});
    const StandInReport report = readStandInReport(reportPath());
    std::wstring expectedDirectory = workspace_;
    expectedDirectory.pop_back(); // GetCurrentDirectoryW gives no trailing backslash
    EXPECT_EQ(report.currentDirectory, expectedDirectory);
    EXPECT_TRUE(report.stdinNull);
}

TEST_F(FrontEndLaunch, InheritsStandardOutput)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    UniqueHandle outputRead(readEnd);
    UniqueHandle outputWrite(writeEnd);
    const HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, outputWrite.get()));
    environment_.set(L"STANDIN_STDOUT", L"hello from the front-end");
    launchAndWait({});
    (void)SetStdHandle(STD_OUTPUT_HANDLE, previous);
    outputWrite.reset();

    std::string output;
    char chunk[256];
    DWORD read = 0;
    while (ReadFile(outputRead.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
        output.append(chunk, read);
    EXPECT_EQ(output, "hello from the front-end\r\n");
}

TEST_F(FrontEndLaunch, WaitReturnsTheFrontEndsExitCode)
{
    for (const DWORD code : {0u, 7u, 255u}) {
        environment_.set(L"STANDIN_EXIT_CODE", std::to_wstring(code));
        EXPECT_EQ(launchAndWait({}), code);
    }
}

TEST_F(FrontEndLaunch, WaitClosesTheProcessHandle)
{
    FrontEndProcess process;
    ASSERT_TRUE(launchProcess(frontEndPath(), buildFrontEndArguments({}), workspace_, process));
    waitForFrontEnd(process);
    EXPECT_FALSE(process.process);
}

TEST_F(FrontEndLaunch, MissingProgramIsReportedAsFalseWithCreateProcessesError)
{
    FrontEndProcess process;
    DWORD error = 0;
    EXPECT_FALSE(launchProcess(workspace_ + L"missing.exe", buildFrontEndArguments({}), workspace_, process, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(process.process);
    EXPECT_FALSE(launchProcess(frontEndPath(), L"", workspace_ + L"no such dir\\", process, &error));
    EXPECT_NE(error, 0u);
}

// The errors a deployment meets, each with what to do; any other code has no advice.
TEST(LaunchAdvice, NamesWhatToDoForTheErrorsDeploymentsMeet)
{
    const struct {
        DWORD error;
        const wchar_t* begins; // null: no advice
    } cases[] = {
        {740, L"The front-end asks for elevation: its manifest must ask for asInvoker"},
        {1260, L"A policy blocks programs in the temporary folder: set TMP to a folder where programs may run."},
        {225, L"An antivirus took the front-end's file"},
        {226, L"An antivirus took the front-end's file"},
        {2, L"The front-end's file is gone: an antivirus may have taken it"},
        {193, L"The front-end is not an image this Windows can run"},
        {216, L"The front-end is not an image this Windows can run"},
        {0, nullptr},
        {3, nullptr},
        {5, nullptr},
        {1392, nullptr},
    };
    for (const auto& row : cases) {
        const wchar_t* advice = launchAdvice(row.error);
        if (row.begins == nullptr) {
            EXPECT_EQ(advice, nullptr) << row.error;
            continue;
        }
        ASSERT_NE(advice, nullptr) << row.error;
        EXPECT_EQ(std::wstring(advice).rfind(row.begins, 0), 0u) << row.error << ": " << narrow(advice);
    }
}

} // namespace
} // namespace brelox
