#include "bootstrap/FailureLog.h"

#include "bootstrap/CommandLine.h"
#include "common/DecimalText.h"
#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "workspace/TempWorkspace.h"

#include <winternl.h>

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <vector>

namespace brelox {

namespace {

// The text in UTF-8, the log's encoding.
std::vector<char> utf8(const std::wstring& text)
{
    std::vector<char> bytes;
    if (text.empty())
        return bytes;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    bytes.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0)
        (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                                  nullptr);
    return bytes;
}

std::wstring orUnknown(const std::wstring& text)
{
    return text.empty() ? std::wstring(L"unknown") : text;
}

// "a.b.c.d" of numbers.
std::wstring dotted(std::initializer_list<std::int64_t> numbers)
{
    std::wstring text;
    for (const std::int64_t number : numbers) {
        if (!text.empty())
            text += L'.';
        appendDecimal(text, number);
    }
    return text;
}

std::wstring ownModulePath()
{
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length < buffer.size() ? length : 0);
}

// The file version of this executable's version record: its VS_FIXEDFILEINFO, found by its
// signature after the record's header.
std::wstring ownVersion()
{
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    const HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    const auto* bytes = static_cast<const BYTE*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    const DWORD size = found != nullptr ? SizeofResource(nullptr, found) : 0;
    for (DWORD offset = 0; bytes != nullptr && offset + sizeof(VS_FIXEDFILEINFO) <= size; offset += 4) {
        VS_FIXEDFILEINFO info;
        std::memcpy(&info, bytes + offset, sizeof info);
        if (info.dwSignature != 0xFEEF04BD)
            continue;
        return dotted({HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS), HIWORD(info.dwFileVersionLS),
                       LOWORD(info.dwFileVersionLS)});
    }
    return std::wstring();
}

// RtlGetVersion tells the truth where GetVersionExW answers for the manifest.
std::wstring windowsVersion()
{
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto getVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (getVersion == nullptr || getVersion(&version) != 0)
        return std::wstring();
    return dotted({version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber});
}

std::optional<TokenFacts> tokenFacts() noexcept
{
    try {
        return processTokenFacts();
    } catch (...) {
        return std::nullopt;
    }
}

// The system's reason for a code, as the failures' second lines give it.
std::wstring reasonFor(DWORD code, const std::wstring& path)
{
    wchar_t detail[FailureDetailCapacity];
    const ExplainedError error("", code, path);
    return std::wstring(detail, failureDetail(error, detail));
}

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

template <typename Function>
Function ntdllFunction(const char* name) noexcept
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return reinterpret_cast<Function>(reinterpret_cast<void*>(ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr));
}

DWORD dosError(NTSTATUS status) noexcept
{
    static const auto toDosError = ntdllFunction<RtlNtStatusToDosErrorFunction>("RtlNtStatusToDosError");
    return toDosError != nullptr ? toDosError(status) : ERROR_GEN_FAILURE;
}

// The bytes written whole; false with the error otherwise. A write that takes nothing without
// failing means a full volume: Wine answers a full file system with a short write, and fails
// only the next one.
bool writeWhole(HANDLE file, const std::vector<char>& bytes, DWORD& error) noexcept
{
    constexpr std::size_t LargestWrite = std::size_t{4} << 20;
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done < LargestWrite ? bytes.size() - done : LargestWrite);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (written == 0) {
            error = ERROR_DISK_FULL;
            return false;
        }
        done += written;
    }
    return true;
}

std::wstring finalPath(HANDLE file)
{
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    std::wstring path(buffer.data(), length < buffer.size() ? length : 0);
    // The "\\?\" form is for programs; a person reads the plain one.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

} // namespace

// FILE_CREATE fails on any name that exists, and FILE_OPEN_REPARSE_POINT keeps a symbolic link
// or junction at the name from being followed to create its target. DELETE lets a log that
// could not be written whole go again through this very handle.
UniqueFileHandle createLogFile(HANDLE folder, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor) noexcept
{
    static const auto ntCreateFile = ntdllFunction<NtCreateFileFunction>("NtCreateFile");
    if (ntCreateFile == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return UniqueFileHandle();
    }
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder;
    attributes.ObjectName = &objectName;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = descriptor;
    IO_STATUS_BLOCK status{};
    HANDLE created = nullptr;
    const NTSTATUS result = ntCreateFile(&created, GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes, &status, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_CREATE,
                                         FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                                         nullptr, 0);
    if (result < 0) {
        SetLastError(dosError(result));
        return UniqueFileHandle();
    }
    return UniqueFileHandle(created);
}

std::wstring failureLogText(const FailureLogFacts& facts)
{
    std::wstring text;
    const auto end = [&text] { text += L"\r\n"; };
    const auto line = [&](const wchar_t* label, const std::wstring& content) {
        text += label;
        text += content;
        end();
    };
    text += L"Brelox installer log";
    end();
    // "YYYY-MM-DD hh:mm:ss"
    const SYSTEMTIME& time = facts.utcTime;
    const struct {
        WORD value;
        int digits;
        wchar_t before;
    } fields[] = {{time.wYear, 4, L' '},   {time.wMonth, 2, L'-'},  {time.wDay, 2, L'-'},
                  {time.wHour, 2, L' '},   {time.wMinute, 2, L':'}, {time.wSecond, 2, L':'}};
    text += L"Time (UTC):";
    for (const auto& field : fields) {
        text += field.before;
        appendDecimal(text, field.value, field.digits);
    }
    end();
    line(L"Bootstrapper: ", orUnknown(facts.bootstrapperPath));
    line(L"Version: ", orUnknown(facts.version));
    line(L"Token: ", orUnknown(facts.token));
    line(L"Windows: ", orUnknown(facts.windowsVersion));
    line(L"Temporary folder: ", orUnknown(facts.temporaryFolder));
    text += L"Arguments: ";
    appendDecimal(text, static_cast<std::int64_t>(facts.argumentCount));
    text += facts.silentSwitch ? L", /S among them" : L", no /S";
    end();
    for (const JournalPhase& phase : facts.phases) {
        // Seconds to the millisecond, rounded to the nearest.
        const auto milliseconds = static_cast<std::int64_t>(phase.seconds * 1000 + 0.5);
        text += L"Phase: ";
        appendDecimal(text, milliseconds / 1000);
        text += L'.';
        appendDecimal(text, milliseconds % 1000, 3);
        text += L" s ";
        for (const char* name = phase.name; name != nullptr && *name != '\0'; ++name)
            text += static_cast<wchar_t>(static_cast<unsigned char>(*name));
        end();
    }
    for (const std::wstring& failure : facts.failures)
        line(L"Failure: ", failure);
    for (const std::wstring& warning : facts.warnings)
        line(L"Warning: ", warning);
    if (facts.leftBehind.empty())
        line(L"Left behind: ", L"nothing");
    for (const std::wstring& name : facts.leftBehind)
        line(L"Left behind: ", name);
    text += L"Exit code: ";
    appendDecimal(text, facts.exitCode);
    end();
    return text;
}

std::wstring failureLogName(std::int64_t seconds)
{
    return std::wstring(WorkspacePrefix) + decimalText(seconds) + L".log";
}

const wchar_t* tokenKind(const TokenFacts& token) noexcept
{
    return token.system ? L"SYSTEM" : token.elevated ? L"elevated" : L"ordinary";
}

FailureLogOutcome writeFailureLog(const FailureLogPlan& plan, const std::wstring& text)
{
    const std::vector<char> bytes = utf8(text);
    FailureLogOutcome outcome;
    outcome.error = ERROR_ALREADY_EXISTS; // every name taken, should none be tried
    WorkspaceProtection protection = protectionFor(plan.token);
    for (int attempt = 0; attempt < plan.nameAttempts; ++attempt) {
        const std::wstring name = failureLogName(plan.firstTime + attempt);
        UniqueFileHandle file;
        DWORD error = 0;
        for (;;) {
            WorkspaceSecurity security(plan.token, protection);
            file = plan.createFile(plan.folder, name, security.descriptor());
            error = file ? 0 : GetLastError();
            const std::optional<WorkspaceProtection> weaker = file ? std::nullopt : weakerProtection(protection, error);
            if (!weaker)
                break;
            protection = *weaker;
        }
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            continue;
        if (!file) {
            outcome.error = error;
            return outcome;
        }
        if (!writeWhole(file.get(), bytes, outcome.error)) {
            // A part of the log would pass for all of it, beside the line saying none was written.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            (void)SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
            return outcome;
        }
        outcome.error = 0;
        outcome.path = finalPath(file.get());
        outcome.name = name;
        return outcome;
    }
    return outcome;
}

void FailureLog::holdTemporaryFolder(const std::wstring& path, HANDLE folder, DWORD error)
{
    temporaryFolder_ = path;
    if (path.empty())
        return;
    HANDLE duplicate = nullptr;
    if (folder != nullptr
        && DuplicateHandle(GetCurrentProcess(), folder, GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        folder_.reset(duplicate);
    folderError_ = folder_ ? 0 : folder != nullptr ? GetLastError() : error;
}

void FailureLog::write(DWORD exitCode) noexcept
{
    if (!begun_)
        return;
    const wchar_t* note = L"Installer log: none written";
    std::wstring composed;
    try {
        FailureLogFacts facts;
        GetSystemTime(&facts.utcTime);
        facts.bootstrapperPath = ownModulePath();
        facts.version = ownVersion();
        const std::optional<TokenFacts> token = tokenFacts();
        if (token)
            facts.token = tokenKind(*token);
        facts.windowsVersion = windowsVersion();
        facts.temporaryFolder = temporaryFolder_;
        try {
            const ArgumentList arguments = parseCommandLine(GetCommandLineW());
            facts.argumentCount = arguments.size();
            facts.silentSwitch = isSilentMode(arguments);
        } catch (...) {
        }
        JournalPhase phases[JournalPhaseCapacity];
        facts.phases.assign(phases, phases + journalPhases(phases, JournalPhaseCapacity));
        for (std::size_t index = 0; index < journalFailureCount(); ++index)
            facts.failures.emplace_back(journalFailureText(index));
        facts.leftBehind = leftBehind_;
        facts.warnings = warnings_;
        facts.exitCode = exitCode;

        FailureLogOutcome outcome;
        outcome.error = !folder_ ? folderError_ : !token ? static_cast<DWORD>(ERROR_NO_TOKEN) : 0;
        if (folder_ && token) {
            FailureLogPlan plan;
            plan.folder = folder_.get();
            plan.firstTime = static_cast<std::int64_t>(std::time(nullptr));
            plan.token = *token;
            outcome = writeFailureLog(plan, failureLogText(facts));
        }
        // No folder at all: TMP longer than Windows allows (the working directory is then made
        // in the current directory), or a failure before the folder was known.
        if (temporaryFolder_.empty())
            composed = L"Installer log: none written (no temporary folder)";
        else if (outcome.error == 0)
            // Wine gives no final path beyond MAX_PATH: the folder's path, as the run took it, then serves.
            composed = L"Installer log: "
                       + (!outcome.path.empty() ? outcome.path
                                                : temporaryFolder_ + (temporaryFolder_.back() == L'\\' ? L"" : L"\\")
                                                      + outcome.name);
        else
            composed = L"Installer log: none written (" + reasonFor(outcome.error, temporaryFolder_) + L")";
        note = composed.c_str();
    } catch (...) {
    }
    writeOutputLine(GetStdHandle(STD_ERROR_HANDLE), note, ErrorLineWaitMilliseconds);
}

} // namespace brelox
