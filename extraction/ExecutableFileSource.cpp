#include "extraction/ExecutableFileSource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace brelox {

namespace {

// The longest path Windows accepts, with the "\\?\" form.
constexpr DWORD LongestPath = 32768;
// What of each read is compared with the view. The first and the last reads are compared
// whole: they show that the offset is right and the file as long as the view. Between them
// one sample of SampleLength bytes at each multiple of the sample spacing: every page of the view
// touched costs a page fault, and Linux maps 16 pages around each, so a sample in every read
// of 256 KiB brought in most of the view.
constexpr std::size_t SampleLength = 64;

template <typename Header>
const Header* headerAt(const unsigned char* imageBase, std::size_t imageSize, std::size_t offset) noexcept
{
    if (offset > imageSize || imageSize - offset < sizeof(Header))
        return nullptr;
    return reinterpret_cast<const Header*>(imageBase + offset);
}

// The image's NT headers, and the offset of its section table; null when the headers are not
// a PE image's.
const IMAGE_NT_HEADERS* ntHeaders(const unsigned char* imageBase, std::size_t imageSize,
                                  std::size_t& sectionsOffset) noexcept
{
    const auto* dos = headerAt<IMAGE_DOS_HEADER>(imageBase, imageSize, 0);
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0)
        return nullptr;
    const std::size_t ntOffset = static_cast<std::size_t>(dos->e_lfanew);
    const auto* nt = headerAt<IMAGE_NT_HEADERS>(imageBase, imageSize, ntOffset);
    if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE)
        return nullptr;
    sectionsOffset = ntOffset + offsetof(IMAGE_NT_HEADERS, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
    return nt;
}

} // namespace

std::optional<unsigned long long> fileOffsetInImage(const unsigned char* imageBase, std::size_t imageSize,
                                                    const void* address, std::size_t size) noexcept
{
    std::size_t sectionsOffset = 0;
    const IMAGE_NT_HEADERS* nt = ntHeaders(imageBase, imageSize, sectionsOffset);
    if (nt == nullptr)
        return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto base = reinterpret_cast<std::uintptr_t>(imageBase);
    if (at < base || at - base >= imageSize || size > imageSize - (at - base))
        return std::nullopt;
    const std::uintptr_t rva = at - base;
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index) {
        const auto* section = headerAt<IMAGE_SECTION_HEADER>(imageBase, imageSize,
                                                             sectionsOffset + index * sizeof(IMAGE_SECTION_HEADER));
        if (section == nullptr)
            return std::nullopt;
        if (rva < section->VirtualAddress)
            continue;
        const std::uintptr_t into = rva - section->VirtualAddress;
        if (into < section->SizeOfRawData && size <= section->SizeOfRawData - into)
            return static_cast<unsigned long long>(section->PointerToRawData) + into;
    }
    return std::nullopt;
}

std::optional<unsigned long long> imageFileEnd(const unsigned char* imageBase, std::size_t imageSize) noexcept
{
    std::size_t sectionsOffset = 0;
    const IMAGE_NT_HEADERS* nt = ntHeaders(imageBase, imageSize, sectionsOffset);
    if (nt == nullptr)
        return std::nullopt;
    unsigned long long end = nt->OptionalHeader.SizeOfHeaders;
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index) {
        const auto* section = headerAt<IMAGE_SECTION_HEADER>(imageBase, imageSize,
                                                             sectionsOffset + index * sizeof(IMAGE_SECTION_HEADER));
        if (section == nullptr)
            return std::nullopt;
        const unsigned long long sectionEnd =
            static_cast<unsigned long long>(section->PointerToRawData) + section->SizeOfRawData;
        if (sectionEnd > end)
            end = sectionEnd;
    }
    return end;
}

bool isFileOfImage(const void* imageBase, HANDLE file) noexcept
{
    // NTSTATUS NTAPI NtAreMappedFilesTheSame(PVOID, PVOID): exported by ntdll, in no header
    // of the SDK's user mode.
    using AreMappedFilesTheSame = LONG(NTAPI*)(PVOID, PVOID);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr)
        return false;
    const auto compare =
        reinterpret_cast<AreMappedFilesTheSame>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtAreMappedFilesTheSame")));
    if (compare == nullptr)
        return false;
    const UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping)
        return false;
    // One page is enough: the call compares the file objects behind the two views.
    const UniqueMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 1));
    if (!view)
        return false;
    constexpr LONG StatusSuccess = 0;
    return compare(const_cast<void*>(imageBase), view.get()) == StatusSuccess;
}

ExecutableFileSource::ExecutableFileSource(const void* data, std::size_t size, const ExecutableFileLookup& lookup) noexcept
    : data_(static_cast<const unsigned char*>(data)), size_(size),
      sampleSpacing_(lookup.sampleSpacing == 0 ? 1 : lookup.sampleSpacing)
{
    HMODULE module = nullptr;
    if (size == 0
        || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(data), &module))
        return;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE)
        return;
    const std::optional<unsigned long long> offset = fileOffsetInImage(base, nt->OptionalHeader.SizeOfImage, data, size);
    if (!offset)
        return;
    if (!lookup.path.empty()) {
        open(lookup.path.c_str(), *offset, base, lookup.proof);
        return;
    }

    // Without memory for the path the view serves: this must not throw.
    const std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[LongestPath]);
    if (!path)
        return;
    const DWORD length = GetModuleFileNameW(module, path.get(), LongestPath);
    // A path that filled the buffer was cut short.
    if (length == 0 || length >= LongestPath)
        return;
    open(path.get(), *offset, base, lookup.proof);
}

ExecutableFileSource::ExecutableFileSource(const void* data, std::size_t size, const std::wstring& path,
                                           unsigned long long offset, const void* imageBase, ImageFileProof proof,
                                           std::size_t sampleSpacing) noexcept
    : data_(static_cast<const unsigned char*>(data)), size_(size), sampleSpacing_(sampleSpacing == 0 ? 1 : sampleSpacing)
{
    open(path.c_str(), offset, imageBase, proof);
}

ExecutableFileSource::ExecutableFileSource(HANDLE provenFile, unsigned long long offset, std::size_t size) noexcept
    : data_(nullptr), size_(size), sampleSpacing_(ExecutableFileLookup::DefaultSampleSpacing), offset_(offset)
{
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), provenFile, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        file_.reset(copy);
}

void ExecutableFileSource::open(const wchar_t* path, unsigned long long offset, const void* imageBase,
                                ImageFileProof proof) noexcept
{
    // Read access shared with everyone: the loader, a scanner or an indexer may hold the file
    // open in any way, and a network share or a removable drive gives no stronger promise.
    // What is read is trusted only through the proof on this very handle.
    UniqueFileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER fileSize{};
    if (!file || !GetFileSizeEx(file.get(), &fileSize) || static_cast<unsigned long long>(fileSize.QuadPart) < offset
        || static_cast<unsigned long long>(fileSize.QuadPart) - offset < size_)
        return;
    if (proof == nullptr || !proof(imageBase, file.get()))
        return;
    offset_ = offset;
    file_ = std::move(file);
}

bool ExecutableFileSource::read(std::size_t at, unsigned char* buffer, std::size_t length) noexcept
{
    if (!file_ || at > size_ || length > size_ - at || length > MAXDWORD)
        return false;
    const unsigned long long position = offset_ + at;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(length), &got, &where) || got != length)
        return false;
    if (data_ == nullptr)
        return true;
    if (at == 0 || length == size_ - at)
        return std::memcmp(buffer, data_ + at, length) == 0;
    // The first multiple of the spacing at or after at, if this read holds it.
    const std::size_t sampled = (at + sampleSpacing_ - 1) / sampleSpacing_ * sampleSpacing_;
    if (sampled >= at + length)
        return true;
    const std::size_t from = sampled - at;
    const std::size_t sample = length - from < SampleLength ? length - from : SampleLength;
    return std::memcmp(buffer + from, data_ + sampled, sample) == 0;
}

} // namespace brelox
