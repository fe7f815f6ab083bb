#include "extraction/PayloadAfterImage.h"

#include "common/InstallerError.h"
#include "extraction/PayloadRecord.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace brelox {

namespace {

constexpr DWORD LongestPath = 32768;

// error: the code of the call that failed, read right after it; 0 where no call failed (a
// file that is not the image's own).
[[noreturn]] void cannotReadOwnFile(DWORD error, const std::wstring& path)
{
    throw ExplainedError("The installer cannot read its own file.", error, path);
}

[[noreturn]] void corrupted()
{
    throw std::runtime_error("Failed read archive data, maybe file is corrupted");
}

std::wstring ownPath()
{
    std::wstring path(LongestPath, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), LongestPath);
    // A path that filled the buffer was cut short (ERROR_INSUFFICIENT_BUFFER), and names no file.
    if (length == 0 || length >= LongestPath)
        cannotReadOwnFile(GetLastError(), std::wstring());
    path.resize(length);
    return path;
}

} // namespace

PayloadAfterImage::PayloadAfterImage(const ResourceBytes& record, const ExecutableFileLookup& lookup)
{
    const std::optional<PayloadRecord> placed = readPayloadRecord(record.data, record.size);
    if (!placed)
        corrupted();
    const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const std::optional<unsigned long long> imageEnd = imageFileEnd(image, nt->OptionalHeader.SizeOfImage);

    // Shared as the file route shares it; what is read is trusted only through the proof on
    // this very handle, and Windows lets nobody write to a file mapped as a running image.
    const std::wstring path = lookup.path.empty() ? ownPath() : lookup.path;
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_)
        cannotReadOwnFile(GetLastError(), path);
    if (lookup.proof == nullptr || !lookup.proof(image, file_.get()))
        cannotReadOwnFile(0, path);
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(file_.get(), &fileSize))
        cannotReadOwnFile(GetLastError(), path);
    if (!imageEnd || !payloadPlacementHolds(*placed, static_cast<unsigned long long>(fileSize.QuadPart), *imageEnd)
        || placed->size > static_cast<unsigned long long>(static_cast<std::size_t>(-1)))
        corrupted();

    mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping_)
        cannotReadOwnFile(GetLastError(), path);
    // A view starts on a multiple of the allocation granularity.
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const unsigned long long start = placed->offset - placed->offset % system.dwAllocationGranularity;
    const std::size_t lead = static_cast<std::size_t>(placed->offset - start);
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                              static_cast<DWORD>(start & 0xFFFFFFFFu), lead + static_cast<std::size_t>(placed->size)));
    if (!view_)
        cannotReadOwnFile(GetLastError(), path);
    archive_ = static_cast<const unsigned char*>(view_.get()) + lead;
    offset_ = placed->offset;
    size_ = static_cast<std::size_t>(placed->size);
    if (!archiveStartHolds(archive_, size_))
        corrupted();
}

PayloadBytes PayloadAfterImage::payload() const noexcept
{
    PayloadBytes payload;
    payload.bytes.data = archive_;
    payload.bytes.size = size_;
    payload.provenFile = file_.get();
    payload.fileOffset = offset_;
    return payload;
}

} // namespace brelox
