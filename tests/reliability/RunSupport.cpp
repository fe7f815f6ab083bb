#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

namespace brelox::test {

std::wstring reliabilityFixture(const std::wstring& relative)
{
    return fixturesDirectory() + L"reliability\\" + relative;
}

bool isOwnMessage(const std::wstring& text)
{
    static const wchar_t* const messages[] = {
        L"Failed to create temporary path!",
        L"Failed to create temporary archive",
        L"Failed to write archive data",
        L"Failed to open input file",
        L"Failed read archive data, maybe file is corrupted",
        L"Failed to extract file data!",
        L"Failed to create directory",
        L"Can not open destination file for write",
        L"Can not write output file",
        L"Can not close output file",
        L"Unsafe file name in archive",
        L"Failed to load splash file",
        L"Call to RegisterClassEx failed!",
        L"CreateWindow failed!",
        L"Failed to start installer front-end application.",
        L"Waiting for the calling application is failed. Something must have gone terribly wrong.",
        L"bad allocation",
        L"vector too long",
    };
    for (const wchar_t* message : messages) {
        if (text == message)
            return true;
    }
    return false;
}

BootstrapperSetup::BootstrapperSetup()
    : temporary_(scratch_.path() + L"temp\\"), downloads_(scratch_.path() + L"Downloads\\")
{
    EXPECT_TRUE(CreateDirectoryW(temporary_.c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW(downloads_.c_str(), nullptr));
    useTemporaryDirectory(temporary_);
    for (const wchar_t* name : {L"STANDIN_REPORT", L"STANDIN_STDOUT", L"STANDIN_MARKER_DELAY", L"STANDIN_LINGER",
                                L"STANDIN_EXIT_CODE", L"STANDIN_AFTER_SPLASH", L"STANDIN_HOLD_FILE",
                                L"STANDIN_HOLDER", L"STANDIN_HOLD_MS", L"STANDIN_CRASH"})
        environment_.unset(name);
}

void BootstrapperSetup::prepare(const std::wstring& payload, const std::wstring& splash)
{
    writeExecutableWithArchives(buildDirectory() + L"bootstrapper.exe", executablePath(), payload, splash);
}

void BootstrapperSetup::useTemporaryDirectory(const std::wstring& directory)
{
    temporary_ = directory;
    environment_.set(L"TMP", directory);
    environment_.set(L"TEMP", directory);
}

BootstrapperRun BootstrapperSetup::run(const std::wstring& arguments, ProcessOptions options)
{
    BootstrapperRun result;
    {
        DialogWatcher watcher;
        std::wstring commandLine = L"\"" + executablePath() + L"\"";
        if (!arguments.empty())
            commandLine += L" " + arguments;
        result.process = runProcess(executablePath(), commandLine, options);
        result.boxes = watcher.texts();
    }
    result.workspace = workspaceFromOutput(result.process.standardOutput);
    EXPECT_TRUE(result.process.finished) << "the bootstrapper did not end in time";
    return result;
}

std::wstring describeTree(const std::wstring& root)
{
    std::wstring text;
    for (const std::wstring& entry : listTree(root))
        text += (text.empty() ? L"" : L", ") + entry;
    return text.empty() ? L"(nothing)" : text;
}

} // namespace brelox::test
