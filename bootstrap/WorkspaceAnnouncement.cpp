#include "bootstrap/WorkspaceAnnouncement.h"

namespace brelox {

namespace {

bool fitsInOneByte(const std::wstring& text)
{
    for (const wchar_t unit : text) {
        if (static_cast<unsigned>(unit) > 0xFF)
            return false;
    }
    return true;
}

std::vector<char> utf8(const std::wstring& text)
{
    if (text.empty())
        return std::vector<char>();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::vector<char> bytes(static_cast<std::size_t>(size), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
    return bytes;
}

} // namespace

std::vector<char> workspaceLineBytes(const std::wstring& workspacePath)
{
    const std::wstring line = L"tmpPath=" + workspacePath;
    std::vector<char> bytes;
    if (fitsInOneByte(line)) {
        bytes.reserve(line.size() + 2);
        for (const wchar_t unit : line)
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(unit)));
    } else {
        bytes = utf8(line);
    }
    bytes.push_back('\r');
    bytes.push_back('\n');
    return bytes;
}

void announceWorkspace(HANDLE standardOutput, const std::wstring& workspacePath)
{
    if (standardOutput == nullptr || standardOutput == INVALID_HANDLE_VALUE)
        return;
    const std::vector<char> bytes = workspaceLineBytes(workspacePath);
    DWORD written = 0;
    (void)WriteFile(standardOutput, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace brelox
