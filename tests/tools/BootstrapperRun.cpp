#include "tests/tools/BootstrapperRun.h"

#include <gtest/gtest.h>

namespace brelox::test {

BootstrapperSetup::BootstrapperSetup()
    : temporary_(scratch_.path() + L"temp\\"), downloads_(scratch_.path() + L"Downloads folder\\")
{
    EXPECT_TRUE(CreateDirectoryW(temporary_.c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW(downloads_.c_str(), nullptr));
    useTemporaryDirectory(temporary_);
    for (const wchar_t* name : {L"STANDIN_REPORT", L"STANDIN_STDOUT", L"STANDIN_MARKER_DELAY", L"STANDIN_LINGER",
                                L"STANDIN_EXIT_CODE", L"STANDIN_AFTER_SPLASH", L"STANDIN_HOLD_FILE",
                                L"STANDIN_HOLDER", L"STANDIN_HOLD_MS", L"STANDIN_HOLD_RELEASE", L"STANDIN_CRASH", L"STANDIN_BROADCAST",
                                L"STANDIN_COPY_ARCHIVES"})
        environment_.unset(name);
}

void BootstrapperSetup::prepare(const std::wstring& payload, const std::wstring& splash,
                                const std::wstring& sourceExecutable)
{
    writeExecutableWithArchives(sourceExecutable.empty() ? buildDirectory() + L"bootstrapper.exe" : sourceExecutable,
                                executablePath(), payload, splash);
}

void BootstrapperSetup::prepareCopyOf(const std::wstring& executable)
{
    EXPECT_TRUE(CopyFileW(executable.c_str(), executablePath().c_str(), FALSE))
        << "cannot copy " << narrow(executable) << " (error " << GetLastError() << ")";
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
    std::vector<std::wstring> ownBoxes; // a test may run other bootstrappers beside this one
    const std::wstring temporary = temporary_;
    {
        DialogWatcher watcher([&](const std::wstring&) { result.temporaryContentAtBox.push_back(listTree(temporary)); });
        std::wstring commandLine = L"\"" + executablePath() + L"\"";
        if (!arguments.empty())
            commandLine += L" " + arguments;
        result.process = runProcess(executablePath(), commandLine, options);
        result.boxes = watcher.texts();
        ownBoxes = watcher.textsOf(result.process.processId);
    }
    result.workspace = workspaceFromOutput(result.process.standardOutput);
    result.errorLines = installerErrorLines(result.process.standardError);
    EXPECT_TRUE(result.process.finished) << "the bootstrapper did not end in time";
    // A box on another desktop is out of the watcher's reach; this one sees them all.
    if (options.desktop.empty() && options.captureStandardOutput) {
        EXPECT_EQ(result.errorLines, ownBoxes) << "standard error does not carry every box";
    }
    return result;
}

std::vector<std::wstring> installerErrorLines(const std::string& standardError)
{
    static const std::string Prefix = "Installer error: ";
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = standardError.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = standardError.substr(start, end - start);
        lines.push_back(widen(line.rfind(Prefix, 0) == 0 ? line.substr(Prefix.size()) : line));
    }
    if (start < standardError.size())
        lines.push_back(widen(standardError.substr(start)) + L" (unfinished)");
    return lines;
}

std::wstring describeTree(const std::wstring& root)
{
    std::wstring text;
    for (const std::wstring& entry : listTree(root))
        text += (text.empty() ? L"" : L", ") + entry;
    return text.empty() ? L"(nothing)" : text;
}

} // namespace brelox::test
