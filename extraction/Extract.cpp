#include "extraction/ArchiveReader.h"

#include "extraction/ArchiveState.h"
#include "extraction/LowercaseName.h"

#include <windows.h>

#include <stdexcept>

namespace brelox {

namespace {

// The one decoded block that SzArEx_Extract keeps between calls. The SDK frees and replaces
// the buffer itself when an entry of another block is asked for, so it needs the addresses of
// all three variables; what is left at the end is freed with the allocator that made it.
class BlockCache {
public:
    explicit BlockCache(const ISzAlloc& allocator) noexcept : allocator_(allocator) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() { ISzAlloc_Free(&allocator_, buffer); }

    UInt32 blockIndex = 0xFFFFFFFF;
    Byte* buffer = nullptr;
    std::size_t bufferSize = 0;

private:
    const ISzAlloc& allocator_;
};

// An output file of the SDK's file layer, closed when a failure leaves the scope.
class OutputFile {
public:
    OutputFile() noexcept { File_Construct(&file_); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { (void)File_Close(&file_); }

    CSzFile* get() noexcept { return &file_; }
    // The handle is gone afterwards whatever the result, so the destructor closes nothing twice.
    WRes close() noexcept
    {
        const WRes result = File_Close(&file_);
        file_.handle = INVALID_HANDLE_VALUE;
        return result;
    }

private:
    CSzFile file_;
};

bool isSeparator(wchar_t unit) noexcept
{
    return unit == L'/' || unit == L'\\';
}

} // namespace

namespace {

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

void createParentDirectories(std::wstring outputName, const std::wstring& destination)
{
    for (std::size_t position = 0; position < outputName.size() && outputName[position] != L'\0'; ++position) {
        if (outputName[position] != L'/')
            continue;
        const std::wstring candidate = destination + outputName.substr(0, position);
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            if (!CreateDirectoryW(candidate.c_str(), nullptr))
                throw std::runtime_error("Failed to create directory");
        }
        outputName[position] = L'\\';
    }
}

void ArchiveReader::extract(const ExtractOptions& options, const std::wstring& destination, ExtractProgress progress) const
{
    State& state = *state_;
    BlockCache cache(state.mainAlloc);
    std::uint64_t total = 0;
    for (UInt32 index = 0; index < state.database.NumFiles; ++index) {
        const std::wstring name = state.entryNames[index];
        if (name.empty())
            continue;
        const std::wstring lowercasedName = lowercased(name);
        if (!options.include.empty() && options.include.count(lowercasedName) == 0)
            continue;
        if (!options.exclude.empty() && options.exclude.count(lowercasedName) != 0)
            continue;

        const auto renamed = options.rename.find(lowercasedName);
        const std::wstring& outputName = renamed != options.rename.end() ? renamed->second : name;
        // Checked before anything is decoded or created, so that a hostile name costs nothing.
        if (!isSafeOutputName(outputName))
            throw std::runtime_error("Unsafe file name in archive");

        std::size_t offset = 0;
        std::size_t size = 0;
        if (SzArEx_Extract(&state.database, &state.lookStream.vt, index, &cache.blockIndex, &cache.buffer,
                           &cache.bufferSize, &offset, &size, &state.mainAlloc, &state.tempAlloc)
            != SZ_OK)
            throw std::runtime_error("Failed to extract file data!");

        createParentDirectories(outputName, destination);
        const std::wstring outputPath = destination + outputName;
        OutputFile output;
        if (OutFile_OpenW(output.get(), outputPath.c_str()) != 0)
            throw std::runtime_error("Can not open destination file for write");
        total += size;
        std::size_t written = size;
        if (File_Write(output.get(), cache.buffer + offset, &written) != 0 || written != size) {
            (void)output.close();
            throw std::runtime_error("Can not write output file");
        }
        if (output.close() != 0)
            throw std::runtime_error("Can not close output file");
        if (progress)
            progress(total, outputName);
    }
}

} // namespace brelox
