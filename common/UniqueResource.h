#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <utility>

namespace brelox {

// One move-only owner for every kind of OS resource. The traits say what "empty" is and how
// the resource is released, so a file handle (empty = INVALID_HANDLE_VALUE) can never be
// mistaken for a process handle (empty = null).
template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Value value) noexcept : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Value get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::empty(); }

    Value release() noexcept { return std::exchange(value_, Traits::empty()); }

    void reset(Value value = Traits::empty()) noexcept
    {
        const Value old = std::exchange(value_, value);
        if (old != Traits::empty())
            Traits::close(old);
    }

private:
    Value value_ = Traits::empty();
};

struct KernelHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)CloseHandle(value); }
};

struct FileHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Value value) noexcept { (void)CloseHandle(value); }
};

struct FindHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Value value) noexcept { (void)FindClose(value); }
};

struct WindowTraits {
    using Value = HWND;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)DestroyWindow(value); }
};

struct GdiObjectTraits {
    using Value = HGDIOBJ;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)DeleteObject(value); }
};

struct MemoryDcTraits {
    using Value = HDC;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)DeleteDC(value); }
};

struct ArgvTraits {
    using Value = LPWSTR*;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)LocalFree(value); }
};

// A block from LocalAlloc that a Win32 call handed over: a security descriptor, an SDDL string.
struct LocalMemoryTraits {
    using Value = HLOCAL;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)LocalFree(value); }
};

struct StdioFileTraits {
    using Value = std::FILE*;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)std::fclose(value); }
};

struct ModuleTraits {
    using Value = HMODULE;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)FreeLibrary(value); }
};

struct IconTraits {
    using Value = HICON;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)DestroyIcon(value); }
};

struct ActivationContextTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Value value) noexcept { ReleaseActCtx(value); }
};

// A view from MapViewOfFile.
struct MappedViewTraits {
    using Value = void*;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)UnmapViewOfFile(value); }
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueWindow = UniqueResource<WindowTraits>;
using UniqueGdiObject = UniqueResource<GdiObjectTraits>;
using UniqueMemoryDc = UniqueResource<MemoryDcTraits>;
using UniqueArgv = UniqueResource<ArgvTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
using UniqueStdioFile = UniqueResource<StdioFileTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueIcon = UniqueResource<IconTraits>;
using UniqueActivationContext = UniqueResource<ActivationContextTraits>;
using UniqueMappedView = UniqueResource<MappedViewTraits>;

// SelectObject with the previous object put back when the scope ends.
class ScopedSelection {
public:
    ScopedSelection(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object)) {}
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;
    ~ScopedSelection() { (void)SelectObject(dc_, previous_); }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// BeginPaint/EndPaint as one scope.
class ScopedPaint {
public:
    explicit ScopedPaint(HWND window) noexcept : window_(window) { dc_ = BeginPaint(window, &paint_); }
    ScopedPaint(const ScopedPaint&) = delete;
    ScopedPaint& operator=(const ScopedPaint&) = delete;
    ~ScopedPaint() { (void)EndPaint(window_, &paint_); }

    HDC dc() const noexcept { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_ = nullptr;
};

// GetDC/ReleaseDC as one scope: a window's DC, or the whole screen's for a null window.
class ScopedWindowDc {
public:
    explicit ScopedWindowDc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
    ScopedWindowDc(const ScopedWindowDc&) = delete;
    ScopedWindowDc& operator=(const ScopedWindowDc&) = delete;
    ~ScopedWindowDc()
    {
        if (dc_ != nullptr)
            (void)ReleaseDC(window_, dc_);
    }

    explicit operator bool() const noexcept { return dc_ != nullptr; }
    HDC get() const noexcept { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

} // namespace brelox
