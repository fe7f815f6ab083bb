#include "extraction/OutputNames.h"

#include "common/InstallerError.h"
#include "extraction/LowercaseName.h"

#include <windows.h>

#include <stdexcept>

namespace brelox {

namespace {

bool isSeparator(wchar_t unit) noexcept
{
    return unit == L'/' || unit == L'\\';
}

// Windows opens a device, not a file, for a component named after one ("COM1", "nul.txt",
// "aux .log"), whatever directory it is in.
bool namesDevice(const std::wstring& component)
{
    std::wstring base = lowercased(component.substr(0, component.find(L'.')));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"}) {
        if (base == device)
            return true;
    }
    if (base.size() == 4 && (base.compare(0, 3, L"com") == 0 || base.compare(0, 3, L"lpt") == 0)) {
        const wchar_t number = base[3];
        return (number >= L'0' && number <= L'9') || number == L'\u00B9' || number == L'\u00B2' ||
               number == L'\u00B3';
    }
    return false;
}

} // namespace

bool isSafeOutputName(const std::wstring& outputName)
{
    // A colon makes a drive-relative or absolute path ("C:x", "C:\x") or names an alternate
    // data stream; neither belongs in a plain relative name.
    if (outputName.find(L':') != std::wstring::npos)
        return false;
    std::size_t componentStart = 0;
    for (std::size_t position = 0; position <= outputName.size(); ++position) {
        if (position < outputName.size() && !isSeparator(outputName[position]))
            continue;
        const std::wstring component = outputName.substr(componentStart, position - componentStart);
        if (component == L".." || namesDevice(component))
            return false;
        componentStart = position + 1;
    }
    return true;
}

namespace {

bool isDirectory(const std::wstring& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

void createParentDirectories(std::wstring outputName, const std::wstring& destination)
{
    for (std::size_t position = 0; position < outputName.size() && outputName[position] != L'\0'; ++position) {
        if (outputName[position] != L'/')
            continue;
        const std::wstring candidate = destination + outputName.substr(0, position);
        if (!isDirectory(candidate) && !CreateDirectoryW(candidate.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (!isDirectory(candidate))
                throw ExplainedError("Failed to create directory", error, candidate);
        }
        outputName[position] = L'\\';
    }
}

} // namespace brelox
