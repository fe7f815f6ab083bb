#include "tests/tools/TestSupport.h"

#include "common/InstallerError.h"
#include "common/UniqueResource.h"

#include <shellapi.h>

#include <algorithm>
#include <stdexcept>

namespace brelox::test {

namespace {

std::wstring withTrailingBackslash(std::wstring path)
{
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

void failWithLastError(const std::string& what)
{
    throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

void listInto(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& out)
{
    WIN32_FIND_DATAW found;
    const std::wstring pattern = root + relative + L"*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    struct FindCloser {
        HANDLE handle;
        ~FindCloser() { (void)FindClose(handle); }
    } closer{search};
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(relative + name + L"\\");
            listInto(root, relative + name + L"\\", out);
        } else {
            out.push_back(relative + name);
        }
    } while (FindNextFileW(search, &found));
}

} // namespace

std::wstring environmentVariable(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::wstring();
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length);
    return value;
}

std::wstring fixturesDirectory()
{
    const std::wstring directory = environmentVariable(L"BRELOX_FIXTURES");
    if (directory.empty())
        throw std::runtime_error("BRELOX_FIXTURES is not set: run the tests through ctest");
    return withTrailingBackslash(directory);
}

std::wstring buildDirectory()
{
    const std::wstring directory = environmentVariable(L"BRELOX_BUILD");
    if (directory.empty())
        throw std::runtime_error("BRELOX_BUILD is not set: run the tests through ctest");
    return withTrailingBackslash(directory);
}

std::string readFileBytes(const std::wstring& path)
{
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        failWithLastError("cannot open " + narrow(path));
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

std::vector<std::string> readLines(const std::wstring& path)
{
    const std::string text = readFileBytes(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void writeFileBytes(const std::wstring& path, const std::string& bytes)
{
    UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        failWithLastError("cannot create " + narrow(path));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        failWithLastError("cannot write " + narrow(path));
}

bool pathExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> listTree(const std::wstring& root)
{
    std::vector<std::wstring> entries;
    listInto(withTrailingBackslash(root), std::wstring(), entries);
    std::sort(entries.begin(), entries.end());
    return entries;
}

void removeTree(const std::wstring& path)
{
    std::wstring list = path;
    while (!list.empty() && list.back() == L'\\')
        list.pop_back();
    if (list.empty() || !pathExists(list))
        return;
    // Clear read-only bits first: tests make such files on purpose.
    for (const std::wstring& entry : listTree(list))
        (void)SetFileAttributesW((list + L"\\" + entry).c_str(), FILE_ATTRIBUTE_NORMAL);
    (void)SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_NORMAL);
    list.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    (void)SHFileOperationW(&operation);
}

ScratchDirectory::ScratchDirectory(const std::wstring& parent)
{
    std::wstring base = parent;
    if (base.empty()) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        base.assign(temp, length);
    }
    base = withTrailingBackslash(base);
    static unsigned counter = 0;
    for (;;) {
        const std::wstring candidate = base + L"brelox-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(++counter) + L"\\";
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            failWithLastError("cannot create a scratch directory below " + narrow(base));
    }
}

ScratchDirectory::~ScratchDirectory()
{
    removeTree(path_);
}

void ScopedEnvironment::remember(const std::wstring& name)
{
    for (const auto& entry : previous_) {
        if (entry.first == name)
            return;
    }
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    const bool present = size != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    previous_.push_back({name, {present, environmentVariable(name.c_str())}});
}

void ScopedEnvironment::set(const std::wstring& name, const std::wstring& value)
{
    remember(name);
    (void)SetEnvironmentVariableW(name.c_str(), value.c_str());
}

void ScopedEnvironment::unset(const std::wstring& name)
{
    remember(name);
    (void)SetEnvironmentVariableW(name.c_str(), nullptr);
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto entry = previous_.rbegin(); entry != previous_.rend(); ++entry)
        (void)SetEnvironmentVariableW(entry->first.c_str(),
                                      entry->second.first ? entry->second.second.c_str() : nullptr);
}

ProcessResult runProcess(const std::wstring& applicationPath, const std::wstring& commandLine,
                         const ProcessOptions& options)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle outputRead;
    UniqueHandle outputWrite;
    UniqueHandle errorRead;
    UniqueHandle errorWrite;
    if (options.captureStandardOutput) {
        for (auto [read, write] : {std::pair{&outputRead, &outputWrite}, std::pair{&errorRead, &errorWrite}}) {
            HANDLE readEnd = nullptr;
            HANDLE writeEnd = nullptr;
            if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
                failWithLastError("CreatePipe");
            read->reset(readEnd);
            write->reset(writeEnd);
            (void)SetHandleInformation(read->get(), HANDLE_FLAG_INHERIT, 0);
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outputWrite.get();
    startup.hStdError = errorWrite.get();
    std::vector<wchar_t> desktop(options.desktop.begin(), options.desktop.end());
    desktop.push_back(L'\0');
    if (!options.desktop.empty())
        startup.lpDesktop = desktop.data();

    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(applicationPath.c_str(), writable.data(), nullptr, nullptr, TRUE,
                        options.beforeResume ? CREATE_SUSPENDED : 0, nullptr,
                        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &startup,
                        &started))
        failWithLastError("cannot start " + narrow(applicationPath));
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    ProcessResult result;
    result.processId = started.dwProcessId;
    // The child holds the only write ends now: EOF comes with its end.
    outputWrite.reset();
    errorWrite.reset();
    if (options.beforeResume) {
        options.beforeResume(process.get());
        (void)ResumeThread(thread.get());
    }

    const auto readAll = [](HANDLE pipe, std::string& bytes) {
        char chunk[4096];
        DWORD read = 0;
        while (ReadFile(pipe, chunk, sizeof chunk, &read, nullptr) && read > 0)
            bytes.append(chunk, read);
    };
    std::thread outputReader;
    std::thread errorReader;
    if (outputRead) {
        outputReader = std::thread(readAll, outputRead.get(), std::ref(result.standardOutput));
        errorReader = std::thread(readAll, errorRead.get(), std::ref(result.standardError));
    }
    if (options.whileRunning)
        options.whileRunning(process.get());
    result.finished = WaitForSingleObject(process.get(), options.timeoutMilliseconds) == WAIT_OBJECT_0;
    if (!result.finished)
        (void)TerminateProcess(process.get(), 0xDEAD);
    (void)WaitForSingleObject(process.get(), INFINITE);
    (void)GetExitCodeProcess(process.get(), &result.exitCode);
    if (outputReader.joinable()) {
        // A grandchild (the front-end) may still hold the write ends; do not wait for it forever.
        if (!result.finished) {
            (void)CancelIoEx(outputRead.get(), nullptr);
            (void)CancelIoEx(errorRead.get(), nullptr);
        }
        outputReader.join();
        errorReader.join();
    }
    return result;
}

std::vector<HWND> findTopLevelWindows(const wchar_t* className)
{
    struct Search {
        const wchar_t* className;
        std::vector<HWND> found;
    } search{className, {}};
    (void)EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& state = *reinterpret_cast<Search*>(parameter);
            wchar_t name[256] = {};
            if (GetClassNameW(window, name, 256) && lstrcmpW(name, state.className) == 0)
                state.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

std::string unixPath(const std::wstring& path)
{
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return std::string();
    char* name = toUnix(path.c_str());
    if (name == nullptr)
        return std::string();
    std::string result(name);
    (void)HeapFree(GetProcessHeap(), 0, name);
    // A folder's trailing slash would make ln work inside the folder a link leads to.
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

} // namespace

bool pointUnixSymbolicLink(const std::wstring& link, const std::wstring& target)
{
    const std::string unixLink = unixPath(link);
    const std::string unixTarget = unixPath(target);
    const std::wstring done = link + L".linked";
    if (unixLink.empty() || unixTarget.empty() || pathExists(done))
        return false;
    // The handle Wine gives for a Unix program ends before the program does, and its exit
    // status is not the program's: a file made after the link says that ln has succeeded.
    std::wstring commandLine = L"sh -c \"ln -sfn '" + widen(unixTarget) + L"' '" + widen(unixLink) + L"' && : > '" +
                               widen(unixPath(done)) + L"'\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return false;
    (void)CloseHandle(started.hThread);
    (void)CloseHandle(started.hProcess);
    for (int poll = 0; poll < 1000 && !pathExists(done); ++poll)
        Sleep(10);
    const bool linked = DeleteFileW(done.c_str()) != FALSE;
    return linked;
}

DialogWatcher::DialogWatcher(Hook hook) : hook_(std::move(hook)), thread_([this] { watch(); }) {}

DialogWatcher::~DialogWatcher()
{
    stop_ = true;
    thread_.join();
}

std::wstring boxLine(const std::wstring& text, bool second)
{
    const std::size_t end = text.find(L'\n');
    if (end == std::wstring::npos)
        return second ? std::wstring() : text;
    return second ? text.substr(end + 1) : text.substr(0, end);
}

std::vector<std::wstring> DialogWatcher::texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> texts;
    for (const std::wstring& text : texts_)
        texts.push_back(boxLine(text, false));
    return texts;
}

std::vector<std::wstring> DialogWatcher::textsOf(DWORD processId, bool secondLines) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> texts;
    for (std::size_t index = 0; index < texts_.size(); ++index) {
        if (processes_[index] == processId)
            texts.push_back(boxLine(texts_[index], secondLines));
    }
    return texts;
}

void DialogWatcher::watch()
{
    while (!stop_) {
        for (HWND box : findTopLevelWindows(L"#32770")) {
            wchar_t caption[256] = {};
            (void)GetWindowTextW(box, caption, 256);
            if (lstrcmpW(caption, L"Installer error") != 0 || !IsWindowVisible(box))
                continue;
            if (std::find(handled_.begin(), handled_.end(), box) != handled_.end())
                continue;
            // A message box keeps its text in the static control 0xFFFF.
            wchar_t text[4096] = {};
            (void)GetDlgItemTextW(box, 0xFFFF, text, 4096);
            handled_.push_back(box);
            DWORD processId = 0;
            (void)GetWindowThreadProcessId(box, &processId);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                texts_.push_back(text);
                processes_.push_back(processId);
            }
            if (hook_)
                hook_(text);
            (void)PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        }
        Sleep(20);
    }
}

void writeExecutableWithArchives(const std::wstring& sourceExecutable, const std::wstring& targetExecutable,
                                 const std::wstring& payloadArchive, const std::wstring& splashArchive)
{
    // A new file rather than new bytes in the old one: Wine keeps an image's details by file, and
    // the process that ran the previous copy may still have it mapped for a moment after its end.
    (void)DeleteFileW(targetExecutable.c_str());
    if (!CopyFileW(sourceExecutable.c_str(), targetExecutable.c_str(), FALSE))
        failWithLastError("cannot copy " + narrow(sourceExecutable));
    HANDLE update = BeginUpdateResourceW(targetExecutable.c_str(), FALSE);
    if (update == nullptr)
        failWithLastError("BeginUpdateResourceW");
    bool discard = false;
    try {
        const std::pair<unsigned, const std::wstring*> archives[] = {{1, &payloadArchive}, {2, &splashArchive}};
        for (const auto& [id, archive] : archives) {
            if (archive->empty())
                continue;
            std::string bytes = readFileBytes(*archive);
            if (!UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size())))
                failWithLastError("UpdateResourceW");
        }
    } catch (...) {
        discard = true;
        (void)EndUpdateResourceW(update, TRUE);
        throw;
    }
    if (!discard && !EndUpdateResourceW(update, FALSE))
        failWithLastError("EndUpdateResourceW");
}

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
    return bytes;
}

} // namespace brelox::test

namespace brelox::test {

StandInReport readStandInReport(const std::wstring& path)
{
    const std::string bytes = readFileBytes(path);
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    StandInReport report;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring::npos)
            continue;
        const std::wstring key = line.substr(0, equals);
        const std::wstring value = line.substr(equals + 1);
        if (key == L"commandLine")
            report.commandLine = value;
        else if (key == L"argument")
            report.arguments.push_back(value);
        else if (key == L"currentDirectory")
            report.currentDirectory = value;
        else if (key == L"stdinNull")
            report.stdinNull = value == L"1";
        else if (key == L"markerExisted")
            report.markerExisted = value == L"1";
        else if (key == L"startTime")
            report.startTime = std::wcstoull(value.c_str(), nullptr, 10);
        else if (key == L"file")
            report.files.push_back(value);
        else if (key == L"splashWindowsAtEnd")
            report.splashWindowsAtEnd = std::stoi(value);
    }
    std::sort(report.files.begin(), report.files.end());
    return report;
}

std::wstring workspaceFromOutput(const std::string& output)
{
    if (output.rfind("tmpPath=", 0) != 0)
        return std::wstring();
    const std::size_t end = output.find("\r\n");
    const std::string bytes = output.substr(8, end == std::string::npos ? std::string::npos : end - 8);
    const std::wstring asUtf8 = widen(bytes);
    for (const wchar_t unit : asUtf8) {
        if (static_cast<unsigned>(unit) > 0xFF && unit != 0xFFFD)
            return asUtf8;
    }
    std::wstring oneBytePerUnit;
    for (const char byte : bytes)
        oneBytePerUnit += static_cast<wchar_t>(static_cast<unsigned char>(byte));
    return oneBytePerUnit;
}

std::wstring standInFrontEndPath()
{
    return buildDirectory() + L"tools\\standin_frontend\\InstallerGUI.exe";
}

std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no failure)";
}

std::wstring failureDetailOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        wchar_t detail[FailureDetailCapacity];
        return std::wstring(detail, failureDetail(error, detail));
    }
    return L"(no failure)";
}

} // namespace brelox::test
