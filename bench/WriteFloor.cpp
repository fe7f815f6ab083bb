// The floor of the large payload's write: the least a program here needs to put the bytes of
// its resource 1 into a file, by one of three routes, each timed from the moment before the
// write to the moment its file is closed:
//   write_floor copy   CopyFileW of the program's own file (the payload and a few hundred KB)
//   write_floor read [BUFFER_BYTES]
//                      ReadFile from the program's own file where the resource lies, into one
//                      buffer (the bootstrapper's FileRouteBuffer unless given), and WriteFile
//                      from it
//   write_floor view   WriteFile straight from the resource's mapped view, 8 MiB at a time
// The file goes to a directory under %TEMP% that is deleted at the end.
//   FLOOR_REPORT  path of a text report, one "phase=FILETIME ticks" line each: entered,
//                 writing, written
// Exit code: 0, or 2 when a step failed.
#include "bench/FloorSupport.h"
#include "common/UniqueResource.h"
#include "extraction/ChunkedWrite.h"
#include "extraction/EmbeddedArchive.h"
#include "extraction/ExecutableFileSource.h"
#include "tools/PreciseClock.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using brelox::UniqueFileHandle;
using brelox::test::preciseNow;
using namespace brelox::bench;

std::wstring ownPath()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        throw std::runtime_error("no path of its own");
    return std::wstring(path.data(), length);
}

UniqueFileHandle createOutput(const std::wstring& path)
{
    UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("cannot create the output");
    return file;
}

void writeAll(HANDLE file, const unsigned char* data, std::size_t length)
{
    DWORD written = 0;
    if (!WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) || written != length)
        throw std::runtime_error("cannot write the output");
}

void closeOutput(UniqueFileHandle& file)
{
    if (!CloseHandle(file.release()))
        throw std::runtime_error("cannot close the output");
}

void readThroughBuffer(const Resource& payload, const std::wstring& target, std::size_t bufferSize)
{
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto offset = brelox::fileOffsetInImage(base, nt->OptionalHeader.SizeOfImage, payload.data, payload.size);
    if (!offset)
        throw std::runtime_error("the resource is not in the file");
    const UniqueFileHandle source(CreateFileW(ownPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(*offset);
    if (!source || !SetFilePointerEx(source.get(), position, nullptr, FILE_BEGIN))
        throw std::runtime_error("cannot open its own file");
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
    UniqueFileHandle output = createOutput(target);
    for (std::size_t done = 0; done < payload.size;) {
        const std::size_t chunk = std::min(payload.size - done, bufferSize);
        DWORD got = 0;
        if (!ReadFile(source.get(), buffer.get(), static_cast<DWORD>(chunk), &got, nullptr) || got != chunk)
            throw std::runtime_error("cannot read its own file");
        writeAll(output.get(), buffer.get(), chunk);
        done += chunk;
    }
    closeOutput(output);
}

void writeFromView(const Resource& payload, const std::wstring& target)
{
    UniqueFileHandle output = createOutput(target);
    for (std::size_t done = 0; done < payload.size;) {
        const std::size_t chunk = std::min(payload.size - done, brelox::MaxWriteChunk);
        writeAll(output.get(), payload.data + done, chunk);
        done += chunk;
    }
    closeOutput(output);
}

void writeReport(unsigned long long entered, unsigned long long writing, unsigned long long written)
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"FLOOR_REPORT", path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return;
    const std::string text = "entered=" + std::to_string(entered) + "\nwriting=" + std::to_string(writing)
                             + "\nwritten=" + std::to_string(written) + "\n";
    writeWhole(std::wstring(path, length), text.data(), text.size(), text.size());
}

} // namespace

int wmain(int count, wchar_t** arguments)
{
    const unsigned long long entered = preciseNow();
    try {
        if (count != 2 && count != 3)
            throw std::runtime_error("usage: write_floor copy|read|view [BUFFER_BYTES]");
        const std::size_t bufferSize = count == 3 ? std::wcstoul(arguments[2], nullptr, 10) : brelox::FileRouteBuffer;
        if (bufferSize == 0 || bufferSize > brelox::MaxWriteChunk)
            throw std::runtime_error("the buffer is from 1 byte to 8 MiB");
        const std::wstring mode = arguments[1];
        const Resource payload = payloadResource();
        const WorkDirectory directory;
        const std::wstring target = directory.path() + L"InstallerData.7z";
        const unsigned long long writing = preciseNow();
        if (mode == L"copy") {
            if (!CopyFileW(ownPath().c_str(), target.c_str(), FALSE))
                throw std::runtime_error("CopyFileW failed");
        } else if (mode == L"read") {
            readThroughBuffer(payload, target, bufferSize);
        } else if (mode == L"view") {
            writeFromView(payload, target);
        } else {
            throw std::runtime_error("unknown mode");
        }
        writeReport(entered, writing, preciseNow());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write_floor: %s\n", error.what());
        return 2;
    }
}
