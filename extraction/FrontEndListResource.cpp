/*
 * Gets the set of front-end file names from a resource of the executable, or from the compiled
 * list when that resource is absent. The text is the header, a decimal count, a line feed, then
 * that many names, each ended by a line feed, with nothing after the last. Any departure throws
 * the same error, so a caller gets the whole set or none. Names go in lowercased, as the
 * extraction looks them up.
 */
#include "extraction/FrontEndListResource.h"

#include "extraction/LowercaseName.h"
#include "extraction/OutputNames.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace brelox {

namespace {

constexpr wchar_t Header[] = L"FRONTENDFILES 1 ";

[[noreturn]] void damaged()
{
    throw std::runtime_error(DamagedFrontEndListMessage);
}

// Each component between separators must be non-empty and within its limit: "a\b.dll" can pass,
// while "\a", "a\\b" and "a\" fail.
bool isAcceptableName(const std::wstring& name, const FrontEndListLimits& limits)
{
    if (name.empty() || name.size() > limits.maxNameLength || !isSafeOutputName(name))
        return false;
    std::size_t componentLength = 0;
    for (const wchar_t unit : name) {
        // Windows takes no control character in a file name; a NUL would cut the name short.
        if (unit < L' ')
            return false;
        if (unit == L'/' || unit == L'\\') {
            if (componentLength == 0)
                return false;
            componentLength = 0;
        } else if (++componentLength > limits.maxComponentLength) {
            return false;
        }
    }
    return componentLength != 0;
}

} // namespace

FrontEndNameSet parseFrontEndList(const void* data, std::size_t size, const FrontEndListLimits& limits)
{
    if (data == nullptr || size == 0 || size > limits.maxBytes || size % sizeof(wchar_t) != 0)
        damaged();
    // The resource's bytes may lie at any address: copied, not cast.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::memcpy(&text[0], data, size);

    constexpr std::size_t headerLength = sizeof Header / sizeof Header[0] - 1;
    // Text shorter than the header compares unequal, so position stays within the text afterwards.
    if (text.compare(0, headerLength, Header) != 0)
        damaged();
    std::size_t position = headerLength;
    std::size_t count = 0;
    const std::size_t digitsStart = position;
    for (; position < text.size() && text[position] >= L'0' && text[position] <= L'9'; ++position) {
        count = count * 10 + static_cast<std::size_t>(text[position] - L'0');
        // Checked at each digit, so a long row of digits is refused before count can wrap: with
        // maxNames 100, "9999" stops at 999.
        if (count > limits.maxNames)
            damaged();
    }
    if (position == digitsStart || count == 0 || position >= text.size() || text[position] != L'\n')
        damaged();
    ++position;

    FrontEndNameSet names;
    for (std::size_t read = 0; read < count; ++read) {
        const std::size_t end = text.find(L'\n', position);
        if (end == std::wstring::npos)
            damaged();
        const std::wstring name = text.substr(position, end - position);
        if (!isAcceptableName(name, limits))
            damaged();
        // Names that differ only in case merge here, so the set can be smaller than count.
        names.insert(lowercased(name));
        position = end + 1;
    }
    // Text left over means the count was too low for the names present.
    if (position != text.size())
        damaged();
    return names;
}

FrontEndNameSet installerFrontEndNames(const FrontEndListLimits& limits)
{
    // Absent and empty differ here: an installer without the resource uses the compiled list,
    // one whose resource has no bytes is damaged.
    const HRSRC resource = FindResourceW(nullptr, FrontEndListResourceName, RT_RCDATA);
    if (resource == nullptr)
        return frontEndNameSet();
    const void* data = LockResource(LoadResource(nullptr, resource));
    return parseFrontEndList(data, SizeofResource(nullptr, resource), limits);
}

} // namespace brelox
