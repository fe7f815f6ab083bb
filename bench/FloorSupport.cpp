/*
 * Carries a floor run from its scratch directory to its report: the payload is found in the
 * executable's own resources, files are written below the directory, the front-end is started
 * there and waited for, and the phase times go out as text. Paths are joined by plain
 * concatenation, so each directory passed in must end with a backslash. runFrontEnd stamps the
 * launching time, so writeReport has to come after it. Failed steps throw std::runtime_error,
 * while cleanup ignores its errors.
 */
#include "bench/FloorSupport.h"

#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"
#include "tools/PreciseClock.h"

#include <algorithm>
#include <stdexcept>

namespace brelox::bench {

namespace {

// Deletes a directory and everything below it, with kernel32 alone.
void removeTree(const std::wstring& directory)
{
    {
        WIN32_FIND_DATAW found;
        const UniqueFindHandle search(FindFirstFileW((directory + L"*").c_str(), &found));
        if (search) {
            do {
                const std::wstring name = found.cFileName;
                // Following these two entries would recurse into the same directory again or climb
                // into its parent.
                if (name == L"." || name == L"..")
                    continue;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                    removeTree(directory + name + L'\\');
                else
                    (void)DeleteFileW((directory + name).c_str());
            } while (FindNextFileW(search.get(), &found));
        }
    }
    // The search is closed first: an open handle on the directory would keep it.
    (void)RemoveDirectoryW(directory.c_str());
}

} // namespace

WorkDirectory::WorkDirectory()
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // The process id keeps runs that are alive at the same time apart; a directory left under the
    // same name makes the creation below fail, and the constructor throws.
    path_ = std::wstring(temp, length) + L"Brelox-floor-" + std::to_wstring(GetCurrentProcessId()) + L'\\';
    if (!CreateDirectoryW(path_.c_str(), nullptr))
        throw std::runtime_error("cannot create the work directory");
}

WorkDirectory::~WorkDirectory()
{
    removeTree(path_);
}

Resource payloadResource()
{
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(PayloadResourceId), RT_RCDATA);
    const void* data = LockResource(LoadResource(nullptr, resource));
    const DWORD size = SizeofResource(nullptr, resource);
    if (data == nullptr || size == 0)
        throw std::runtime_error("no payload resource");
    // The pointer refers to the mapped module itself, so it needs no freeing and stays valid while
    // the executable runs.
    return {static_cast<const unsigned char*>(data), size};
}

void writeWhole(const std::wstring& path, const void* data, std::size_t size, std::size_t maxChunk)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("cannot create a file");
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < size;) {
        // With 20 MiB and a maxChunk of 8 MiB the writes are 8, 8 and 4 MiB. maxChunk must not be
        // 0, or done would never advance, and each chunk must fit a DWORD.
        const auto chunk = static_cast<DWORD>(std::min(size - done, maxChunk));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes + done, chunk, &written, nullptr) || written != chunk)
            throw std::runtime_error("cannot write a file");
        done += chunk;
    }
}

void writeEntry(const std::wstring& directory, std::wstring name, const void* data, std::size_t size)
{
    // For "a/b/c.txt" this creates "a", then "a\b", parents before children, and leaves the name
    // with backslashes.
    for (std::size_t position = 0; position < name.size(); ++position) {
        if (name[position] != L'/')
            continue;
        name[position] = L'\\';
        // An existing directory fails the call, which is fine.
        (void)CreateDirectoryW((directory + name.substr(0, position)).c_str(), nullptr);
    }
    writeWhole(directory + name, data, size, size == 0 ? 1 : size);
}

DWORD runFrontEnd(const std::wstring& directory, Phases& phases)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring application = directory + FrontEndExecutableName;
    // The quotes keep a path with spaces as one argument; the string is not const because
    // CreateProcessW may modify its command line buffer.
    std::wstring commandLine = L'"' + application + L'"';
    PROCESS_INFORMATION started{};
    phases.launching = test::preciseNow();
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.c_str(), &startup, &started))
        throw std::runtime_error("cannot start the front-end");
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    // Stays 2, the floors' own failure code, if the exit code can't be read.
    DWORD exitCode = 2;
    (void)WaitForSingleObject(process.get(), INFINITE);
    (void)GetExitCodeProcess(process.get(), &exitCode);
    return exitCode;
}

void writeReport(const Phases& phases)
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"FLOOR_REPORT", path, MAX_PATH + 1);
    // 0 means the variable is unset or empty; a value too long for the buffer returns the size
    // needed, which exceeds MAX_PATH. Either way no report is written.
    if (length == 0 || length > MAX_PATH)
        return;
    const std::string text = "entered=" + std::to_string(phases.entered) + "\nexported=" + std::to_string(phases.exported)
                             + "\nopened=" + std::to_string(phases.opened) + "\nextracted="
                             + std::to_string(phases.extracted) + "\nlaunching=" + std::to_string(phases.launching)
                             + "\n";
    writeWhole(std::wstring(path, length), text.data(), text.size(), text.size());
}

} // namespace brelox::bench
