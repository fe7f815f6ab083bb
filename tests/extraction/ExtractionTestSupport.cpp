/*
 * Locates fixtures, prepares destinations and reads back what is on disk for the extraction tests.
 * Setup that fails throws, while a file that cannot be opened is simply an answer of false.
 */
#include "tests/extraction/ExtractionTestSupport.h"

#include "common/UniqueResource.h"

#include <windows.h>

#include <stdexcept>

namespace brelox::test {

std::wstring extractionFixture(const std::wstring& relative)
{
    return fixturesDirectory() + L"extraction\\" + relative;
}

Tree treeBelow(const std::wstring& root)
{
    const std::vector<std::wstring> entries = listTree(root);
    return Tree(entries.begin(), entries.end());
}

std::wstring makeDirectory(const std::wstring& parent, const std::wstring& name)
{
    // CreateDirectoryW makes only the last component and fails if it already exists, so "small"
    // has to be made before "small\small.txt".
    const std::wstring directory = parent + name + L"\\";
    if (!CreateDirectoryW(directory.c_str(), nullptr))
        throw std::runtime_error("cannot create " + narrow(directory));
    return directory;
}

std::vector<ListedEntry> readListing(const std::wstring& path)
{
    std::vector<ListedEntry> entries;
    for (const std::string& line : readLines(path)) {
        // D, a tab and "data" give a directory entry "data"; a malformed line throws, so it cannot
        // silently shorten the listing.
        if (line.size() < 2 || (line[0] != 'D' && line[0] != 'F') || line[1] != '\t')
            throw std::runtime_error("bad listing line: " + line);
        entries.push_back({line[0] == 'D', widen(line.substr(2))});
    }
    return entries;
}

bool canOpenForWriting(const std::wstring& path)
{
    // OPEN_EXISTING makes a missing file answer false rather than be created by the probe.
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

} // namespace brelox::test
