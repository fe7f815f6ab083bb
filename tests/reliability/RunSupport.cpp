#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

namespace brelox::test {

std::wstring reliabilityFixture(const std::wstring& relative)
{
    return fixturesDirectory() + L"reliability\\" + relative;
}

ProcessOptions swapExecutableBeforeResume(const BootstrapperSetup& setup, const std::string& replacement,
                                          bool* swapped)
{
    *swapped = false;
    ProcessOptions options;
    options.beforeResume = [executable = setup.executablePath(), aside = setup.downloads() + L"renamed aside.exe",
                            replacement, swapped](HANDLE) {
        *swapped = MoveFileW(executable.c_str(), aside.c_str()) != FALSE;
        if (*swapped)
            writeFileBytes(executable, replacement);
    };
    return options;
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
        L"The installer cannot read its own file.",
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

} // namespace brelox::test
