// The benchmark's floor: the least a program carrying the payload must do before it can start
// the front-end. It writes the payload out of its own resource 1 with one write, opens it with
// the LZMA SDK, writes the front-end's files from the decoded blocks (one block cached at a
// time), starts InstallerGUI.exe from its directory and waits for it. No splash, no arguments,
// no message box, nothing but kernel32 and the C runtime: what is left is what the decoder and
// the disk allow.
//   FLOOR_REPORT  path of a text report, one "phase=FILETIME ticks" line each: entered,
//                 exported, opened, extracted, launching
// Exit code: the front-end's, or 2 when a step failed.
#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"
#include "extraction/FrontEndFiles.h"
#include "extraction/LowercaseName.h"
#include "tools/PreciseClock.h"

#include <windows.h>

#include <7z.h>
#include <7zAlloc.h>
#include <7zCrc.h>
#include <7zFile.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using brelox::UniqueFileHandle;
using brelox::UniqueHandle;
using brelox::test::preciseNow;

struct Phases {
    unsigned long long entered = 0;
    unsigned long long exported = 0;
    unsigned long long opened = 0;
    unsigned long long extracted = 0;
    unsigned long long launching = 0;
};

struct FindHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Value value) noexcept { (void)FindClose(value); }
};
using UniqueFindHandle = brelox::UniqueResource<FindHandleTraits>;

// Deletes a directory and everything below it, with kernel32 alone.
void removeTree(const std::wstring& directory)
{
    {
        WIN32_FIND_DATAW found;
        const UniqueFindHandle search(FindFirstFileW((directory + L"*").c_str(), &found));
        if (search) {
            do {
                const std::wstring name = found.cFileName;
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

// A directory of this run under %TEMP%, deleted with its content at the end of the scope.
class WorkDirectory {
public:
    WorkDirectory()
    {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::wstring(temp, length) + L"Brelox-floor-" + std::to_wstring(GetCurrentProcessId()) + L'\\';
        if (!CreateDirectoryW(path_.c_str(), nullptr))
            throw std::runtime_error("cannot create the work directory");
    }
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    ~WorkDirectory() { removeTree(path_); }

    const std::wstring& path() const noexcept { return path_; } // ends with a backslash

private:
    std::wstring path_;
};

void writeWhole(const std::wstring& path, const void* data, DWORD size)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), data, size, &written, nullptr) || written != size)
        throw std::runtime_error("cannot write " + std::string(path.begin(), path.end()));
}

void exportPayload(const std::wstring& path)
{
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(brelox::PayloadResourceId), RT_RCDATA);
    const void* data = LockResource(LoadResource(nullptr, resource));
    const DWORD size = SizeofResource(nullptr, resource);
    if (data == nullptr || size == 0)
        throw std::runtime_error("no payload resource");
    writeWhole(path, data, size);
}

// One archive opened with the LZMA SDK the way its sample programs do it.
class Archive {
public:
    explicit Archive(const std::wstring& path)
    {
        File_Construct(&fileStream_.file);
        SzArEx_Init(&database_);
        if (InFile_OpenW(&fileStream_.file, path.c_str()) != 0)
            throw std::runtime_error("cannot open the payload");
        FileInStream_CreateVTable(&fileStream_);
        LookToRead2_CreateVTable(&lookStream_, False);
        lookStream_.realStream = &fileStream_.vt;
        lookStream_.buf = lookBuffer_.get();
        lookStream_.bufSize = LookBufferSize;
        LookToRead2_INIT(&lookStream_);
        CrcGenerateTable();
        if (SzArEx_Open(&database_, &lookStream_.vt, &alloc_, &tempAlloc_) != SZ_OK)
            throw std::runtime_error("cannot read the payload");
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive()
    {
        ISzAlloc_Free(&alloc_, blockBuffer_);
        SzArEx_Free(&database_, &alloc_);
        (void)File_Close(&fileStream_.file);
    }

    UInt32 entryCount() const noexcept { return database_.NumFiles; }

    std::wstring name(UInt32 index)
    {
        const std::size_t length = SzArEx_GetFileNameUtf16(&database_, index, nullptr);
        nameBuffer_.resize(length);
        (void)SzArEx_GetFileNameUtf16(&database_, index, nameBuffer_.data());
        return std::wstring(nameBuffer_.begin(), nameBuffer_.end() - 1);
    }

    bool isDirectory(UInt32 index) const noexcept { return SzArEx_IsDir(&database_, index) != 0; }

    // The entry's bytes inside the cached block, which the SDK replaces when another block is asked for.
    std::pair<const Byte*, std::size_t> data(UInt32 index)
    {
        std::size_t offset = 0;
        std::size_t size = 0;
        if (SzArEx_Extract(&database_, &lookStream_.vt, index, &blockIndex_, &blockBuffer_, &blockBufferSize_, &offset,
                           &size, &alloc_, &tempAlloc_)
            != SZ_OK)
            throw std::runtime_error("cannot decode an entry");
        return {blockBuffer_ + offset, size};
    }

private:
    static constexpr std::size_t LookBufferSize = std::size_t{1} << 18;

    CFileInStream fileStream_{};
    CLookToRead2 lookStream_{};
    CSzArEx database_{};
    ISzAlloc alloc_{SzAlloc, SzFree};
    ISzAlloc tempAlloc_{SzAllocTemp, SzFreeTemp};
    std::unique_ptr<Byte[]> lookBuffer_{new Byte[LookBufferSize]};
    std::vector<UInt16> nameBuffer_;
    UInt32 blockIndex_ = 0xFFFFFFFF;
    Byte* blockBuffer_ = nullptr;
    std::size_t blockBufferSize_ = 0;
};

void extractFrontEnd(Archive& archive, const std::wstring& destination)
{
    std::vector<std::wstring> wanted;
    for (const std::wstring& name : brelox::FrontEndFileList)
        wanted.push_back(brelox::lowercased(name));
    std::sort(wanted.begin(), wanted.end());

    for (UInt32 index = 0; index < archive.entryCount(); ++index) {
        if (archive.isDirectory(index))
            continue;
        std::wstring name = archive.name(index);
        if (!std::binary_search(wanted.begin(), wanted.end(), brelox::lowercased(name)))
            continue;
        const auto [bytes, size] = archive.data(index);
        for (std::size_t position = 0; position < name.size(); ++position) {
            if (name[position] != L'/')
                continue;
            name[position] = L'\\';
            // An existing directory fails the call, which is fine.
            (void)CreateDirectoryW((destination + name.substr(0, position)).c_str(), nullptr);
        }
        writeWhole(destination + name, bytes, static_cast<DWORD>(size));
    }
}

DWORD runFrontEnd(const std::wstring& directory, Phases& phases)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring application = directory + brelox::FrontEndExecutableName;
    std::wstring commandLine = L'"' + application + L'"';
    PROCESS_INFORMATION started{};
    phases.launching = preciseNow();
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.c_str(), &startup, &started))
        throw std::runtime_error("cannot start the front-end");
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    DWORD exitCode = 2;
    (void)WaitForSingleObject(process.get(), INFINITE);
    (void)GetExitCodeProcess(process.get(), &exitCode);
    return exitCode;
}

void writeReport(const Phases& phases)
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"FLOOR_REPORT", path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return;
    const std::string text = "entered=" + std::to_string(phases.entered) + "\nexported=" + std::to_string(phases.exported)
                             + "\nopened=" + std::to_string(phases.opened) + "\nextracted="
                             + std::to_string(phases.extracted) + "\nlaunching=" + std::to_string(phases.launching)
                             + "\n";
    writeWhole(std::wstring(path, length), text.data(), static_cast<DWORD>(text.size()));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    Phases phases;
    phases.entered = preciseNow();
    try {
        const WorkDirectory work;
        exportPayload(work.path() + brelox::PayloadArchiveName);
        phases.exported = preciseNow();
        {
            Archive archive(work.path() + brelox::PayloadArchiveName);
            phases.opened = preciseNow();
            extractFrontEnd(archive, work.path());
        }
        phases.extracted = preciseNow();
        const DWORD exitCode = runFrontEnd(work.path(), phases);
        writeReport(phases);
        return static_cast<int>(exitCode);
    } catch (const std::exception&) {
        return 2;
    }
}
