#include "tests/tools/BootstrapperRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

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
                                L"STANDIN_COPY_ARCHIVES", L"STANDIN_HOLD_DIRECTORY"})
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
    std::vector<std::wstring> ownDetails;
    const std::wstring temporary = temporary_;
    {
        DialogWatcher watcher([&](const std::wstring& text) {
            if (boxHook_)
                boxHook_(text);
            std::vector<std::wstring> content = listTree(temporary);
            content.erase(std::remove_if(content.begin(), content.end(), isFailureLogName), content.end());
            result.temporaryContentAtBox.push_back(content);
        });
        std::wstring commandLine = L"\"" + executablePath() + L"\"";
        if (!arguments.empty())
            commandLine += L" " + arguments;
        result.process = runProcess(executablePath(), commandLine, options);
        result.boxes = watcher.texts();
        ownBoxes = watcher.textsOf(result.process.processId);
        ownDetails = watcher.textsOf(result.process.processId, true);
        result.boxDetails = ownDetails;
    }
    result.workspace = workspaceFromOutput(result.process.standardOutput);
    result.errorLines = installerErrorLines(result.process.standardError);
    result.errorDetails = installerErrorDetails(result.process.standardError);
    result.logLine = installerLogLine(result.process.standardError);
    result.warningLines = installerWarningLines(result.process.standardError);
    // A log beyond MAX_PATH is reached in the "\\?\" form.
    const std::wstring logFile =
        result.logLine.size() >= MAX_PATH && result.logLine.rfind(L"\\\\", 0) != 0 ? L"\\\\?\\" + result.logLine
                                                                                 : result.logLine;
    if (!result.logLine.empty() && result.logLine.rfind(L"none written", 0) != 0 && pathExists(logFile)) {
        result.logFound = true;
        result.log = readFileBytes(logFile);
        EXPECT_TRUE(DeleteFileW(logFile.c_str())) << narrow(logFile);
    }
    EXPECT_TRUE(result.process.finished) << "the bootstrapper did not end in time";
    // A box on another desktop is out of the watcher's reach; this one sees them all.
    if (options.desktop.empty() && options.captureStandardOutput) {
        EXPECT_EQ(result.errorLines, ownBoxes) << "standard error does not carry every box";
        EXPECT_EQ(result.errorDetails, ownDetails) << "standard error's details are not the boxes' second lines";
    }
    return result;
}

bool isFailureLogName(const std::wstring& name)
{
    static const std::wregex pattern(L"Brelox-installer-[0-9]+\\.log");
    return std::regex_match(name, pattern);
}

namespace {

const std::string ErrorPrefix = "Installer error: ";
const std::string LogPrefix = "Installer log: ";
const std::string WarningPrefix = "Installer warning: ";

// Each line as it came, without its CR LF; an unfinished last line marked.
std::vector<std::string> standardErrorLines(const std::string& standardError)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = standardError.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(standardError.substr(start, end - start));
    if (start < standardError.size())
        lines.push_back(standardError.substr(start) + " (unfinished)");
    return lines;
}

// An error line's text and its detail: the detail is in parentheses after the text, which
// holds none of its own.
std::pair<std::wstring, std::wstring> splitErrorLine(const std::string& line)
{
    if (line.rfind(ErrorPrefix, 0) != 0)
        return {widen(line), L""};
    const std::string text = line.substr(ErrorPrefix.size());
    const std::size_t open = text.find(" (");
    if (open == std::string::npos || text.back() != ')')
        return {widen(text), L""};
    return {widen(text.substr(0, open)), widen(text.substr(open + 2, text.size() - open - 3))};
}

} // namespace

namespace {

// The error lines' texts (second == false) or details (second == true).
std::vector<std::wstring> errorLineParts(const std::string& standardError, bool second)
{
    std::vector<std::wstring> parts;
    for (const std::string& line : standardErrorLines(standardError)) {
        if (line.rfind(LogPrefix, 0) != 0 && line.rfind(WarningPrefix, 0) != 0) {
            auto [text, detail] = splitErrorLine(line);
            parts.push_back(second ? detail : text);
        }
    }
    return parts;
}

} // namespace

std::vector<std::wstring> installerErrorLines(const std::string& standardError)
{
    return errorLineParts(standardError, false);
}

std::vector<std::wstring> installerErrorDetails(const std::string& standardError)
{
    return errorLineParts(standardError, true);
}

std::wstring installerLogLine(const std::string& standardError)
{
    for (const std::string& line : standardErrorLines(standardError)) {
        if (line.rfind(LogPrefix, 0) == 0)
            return widen(line.substr(LogPrefix.size()));
    }
    return L"";
}

std::vector<std::wstring> installerWarningLines(const std::string& standardError)
{
    std::vector<std::wstring> warnings;
    for (const std::string& line : standardErrorLines(standardError)) {
        if (line.rfind(WarningPrefix, 0) == 0)
            warnings.push_back(widen(line.substr(WarningPrefix.size())));
    }
    return warnings;
}

std::wstring describeTree(const std::wstring& root)
{
    std::wstring text;
    for (const std::wstring& entry : listTree(root))
        text += (text.empty() ? L"" : L", ") + entry;
    return text.empty() ? L"(nothing)" : text;
}

} // namespace brelox::test
