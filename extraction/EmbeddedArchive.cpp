#include "extraction/EmbeddedArchive.h"

#include "common/UniqueResource.h"
#include "extraction/ExecutableFileSource.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

namespace brelox {

ResourceBytes findEmbeddedArchive(unsigned resourceId) noexcept
{
    // A missing resource is not told apart: its null handle gives a null pointer and length 0,
    // and the export of length 0 fails.
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(resourceId & 0xFFFF)), RT_RCDATA);
    ResourceBytes bytes;
    bytes.data = LockResource(LoadResource(nullptr, resource));
    bytes.size = SizeofResource(nullptr, resource);
    return bytes;
}

namespace {

std::atomic<ExportSource> processExportSource{ExportSource::ExecutableFile};

// One write's buffer for the file route; none when memory is short, and the view serves.
std::unique_ptr<unsigned char[]> writeBuffer(std::size_t size) noexcept
{
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size]);
}

} // namespace

ExportOutcome exportArchive(const ResourceBytes& bytes, const std::wstring& path, const ExportOptions& options)
{
    // Shared with everyone, as the C runtime's "wb" without a sharing restriction opens it.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("Failed to create temporary archive");
    std::size_t maxWrite = options.maxWrite == 0 || options.maxWrite > MaxWriteChunk ? MaxWriteChunk : options.maxWrite;
    const auto* const view = static_cast<const unsigned char*>(bytes.data);

    std::optional<ExecutableFileSource> executable;
    std::unique_ptr<unsigned char[]> buffer;
    if (options.source == ExportSource::ExecutableFile && bytes.size > 0 && options.fileRouteBuffer > 0) {
        executable.emplace(bytes.data, bytes.size);
        if (executable->usable()) {
            maxWrite = std::min({maxWrite, options.fileRouteBuffer, bytes.size});
            buffer = writeBuffer(maxWrite);
        }
    }
    bool fromFile = static_cast<bool>(buffer);

    ExportOutcome outcome;
    bool keptGoing = true;
    const bool written = writeInChunks(
        view, bytes.size, maxWrite,
        [&](const unsigned char* chunk, std::size_t length) {
            const std::size_t at = static_cast<std::size_t>(chunk - view);
            // The file once it has failed is not asked again: the view is always there.
            fromFile = fromFile && executable->read(at, buffer.get(), length);
            const unsigned char* source = fromFile ? buffer.get() : chunk;
            DWORD done = 0;
            if (!WriteFile(file.get(), source, static_cast<DWORD>(length), &done, nullptr) || done != length)
                return false;
            if (fromFile)
                outcome.bytesFromFile += length;
            return true;
        },
        [&] { return keptGoing = options.cancelled == nullptr || !options.cancelled->load(std::memory_order_relaxed); });
    if (!written || bytes.size == 0)
        throw std::runtime_error("Failed to write archive data");
    // A full disk or a network drive can report its failure only here.
    if (!CloseHandle(file.release()))
        throw std::runtime_error("Failed to write archive data");
    outcome.complete = keptGoing;
    return outcome;
}

bool exportArchive(const ResourceBytes& bytes, const std::wstring& path, const std::atomic<bool>* cancelled)
{
    ExportOptions options;
    options.cancelled = cancelled;
    options.source = processExportSource.load(std::memory_order_relaxed);
    return exportArchive(bytes, path, options).complete;
}

void setDefaultExportSource(ExportSource source) noexcept
{
    processExportSource.store(source, std::memory_order_relaxed);
}

EmbeddedArchive::EmbeddedArchive(unsigned resourceId, std::wstring path) : path_(std::move(path))
{
    (void)exportArchive(findEmbeddedArchive(resourceId), path_);
    reader_ = std::make_unique<ArchiveReader>(path_);
}

void EmbeddedArchive::extract(const std::wstring& destination, const NameSet& include) const
{
    ExtractOptions options;
    options.include = include;
    reader_->extract(options, destination, ExtractProgress{});
}

} // namespace brelox
