#include "extraction/EmbeddedArchive.h"

#include "common/InstallerError.h"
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
        throw ExplainedError("Failed to create temporary archive", GetLastError(), path);
    const std::size_t viewWrite =
        options.maxWrite == 0 || options.maxWrite > MaxWriteChunk ? MaxWriteChunk : options.maxWrite;
    const auto* const view = static_cast<const unsigned char*>(bytes.data);

    std::optional<ExecutableFileSource> executable;
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t fileWrite = viewWrite;
    if (options.source == ExportSource::ExecutableFile && bytes.size > 0 && options.fileRouteBuffer > 0) {
        if (options.provenFile != nullptr)
            executable.emplace(options.provenFile, options.provenOffset, bytes.size);
        else
            executable.emplace(bytes.data, bytes.size, options.executableFile);
        if (executable->usable()) {
            fileWrite = std::min({viewWrite, options.fileRouteBuffer, bytes.size});
            buffer = writeBuffer(fileWrite);
        }
    }

    ExportOutcome outcome;
    bool keptGoing = true;
    const auto keepGoing = [&] {
        return keptGoing = options.cancelled == nullptr || !options.cancelled->load(std::memory_order_relaxed);
    };
    DWORD writeError = 0; // the reason of the last write that failed
    const auto writeOut = [&](const unsigned char* source, std::size_t length) {
        DWORD done = 0;
        if (!WriteFile(file.get(), source, static_cast<DWORD>(length), &done, nullptr)) {
            writeError = GetLastError();
            return false;
        }
        // A write cut short without an error is a full disk's.
        if (done != length)
            writeError = ERROR_DISK_FULL;
        return done == length;
    };

    bool written = false;
    bool distrusted = false;
    if (buffer) {
        written = writeInChunks(
            view, bytes.size, fileWrite,
            [&](const unsigned char* chunk, std::size_t length) {
                if (!executable->read(static_cast<std::size_t>(chunk - view), buffer.get(), length)) {
                    distrusted = true;
                    return false;
                }
                if (!writeOut(buffer.get(), length))
                    return false;
                outcome.bytesFromFile += length;
                return true;
            },
            keepGoing);
        if (distrusted) {
            // What was written from the file is not known to be the image's: the view writes
            // the archive again from its first byte, and nothing of the file's stays.
            LARGE_INTEGER start{};
            if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
                throw ExplainedError("Failed to write archive data", GetLastError(), path);
            outcome.bytesFromFile = 0;
        }
    }
    if (!buffer || distrusted)
        written = writeInChunks(view, bytes.size, viewWrite, writeOut, keepGoing);
    if (!written || bytes.size == 0)
        throw ExplainedError("Failed to write archive data", writeError, path);
    // A full disk or a network drive can report its failure only here.
    if (!CloseHandle(file.release()))
        throw ExplainedError("Failed to write archive data", GetLastError(), path);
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

bool exportArchive(const PayloadBytes& payload, const std::wstring& path, const std::atomic<bool>* cancelled)
{
    if (payload.provenFile == nullptr)
        return exportArchive(payload.bytes, path, cancelled);
    ExportOptions options;
    options.cancelled = cancelled;
    options.provenFile = payload.provenFile;
    options.provenOffset = payload.fileOffset;
    return exportArchive(payload.bytes, path, options).complete;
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
