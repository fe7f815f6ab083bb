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

namespace {

// The platform's rule: a run of n backslashes is literal unless a double quote follows it;
// then 2n backslashes stand for n of them and \" for the quote itself. The closing quote
// counts as a following quote, so a trailing run is doubled too.
void appendQuoted(std::wstring& out, const std::wstring& argument)
{
    out += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += unit;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
}

} // namespace

std::wstring quoteArguments(const ArgumentList& arguments)
{
    std::wstring quoted;
    for (const std::wstring& argument : arguments) {
        if (!quoted.empty())
            quoted += L' ';
        appendQuoted(quoted, argument);
    }
    return quoted;
}

std::wstring applicationPathToken(const std::wstring& applicationPath)
{
    if (applicationPath.find_first_of(L" \t") == std::wstring::npos)
        return applicationPath;
    return L'"' + applicationPath + L'"';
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
