#include "bootstrap/CommandLine.h"

#include "common/UniqueResource.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>

namespace brelox {

ArgumentList parseCommandLine(const std::wstring& commandLine)
{
    int count = 0;
    const UniqueArgv argv(CommandLineToArgvW(commandLine.c_str(), &count));
    if (!argv || count < 1) {
        // A failed split leaves nothing to copy; report it as the length failure it amounts to.
        throw std::length_error("vector too long");
    }
    return ArgumentList(argv.get() + 1, argv.get() + count);
}

std::wstring quoteArguments(const ArgumentList& arguments)
{
    std::wstring quoted;
    for (const std::wstring& argument : arguments) {
        if (!quoted.empty())
            quoted += L' ';
        quoted += L'"';
        quoted += argument;
        quoted += L'"';
    }
    return quoted;
}

bool isSilentMode(const ArgumentList& arguments)
{
    for (const std::wstring& argument : arguments) {
        if (argument == L"/S")
            return true;
    }
    return false;
}

} // namespace brelox
