// The resources of the built bootstrapper.exe, read back the way the system and the shell read
// them: the two archives, the manifest, the icon group and the version record.
//
// The executable is the build's, or the one BRELOX_BOOTSTRAPPER names (a build made by a test
// script with other identity values, or an installer made by make-installer). With
// BRELOX_REFERENCE_BOOTSTRAPPER set, every resource but the payload must equal that
// executable's, resource by resource. BRELOX_IDENTITY names a UTF-8 file of "key=value" lines
// with the values that build was configured with: FileVersion, CompanyName, ProductName,
// FileDescription, LegalCopyright (empty: none), OriginalFilename and Icon, the .ico file.
// BRELOX_CARRIES_FRONT_END_LIST=1: the executable, made by make-installer, also carries the
// list of front-end files it was packed with, the stub's own. BRELOX_IN_IMAGE_BOOTSTRAPPER names
// the installer the writer gives from the same inputs with its payload in the image, which the
// executable must equal byte for byte.
#include "common/UniqueResource.h"
#include "extraction/FrontEndListResource.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brelox::test {
namespace {

constexpr WORD EnglishUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
static_assert(EnglishUnitedStates == 1033);

bool carriesFrontEndList()
{
    return environmentVariable(L"BRELOX_CARRIES_FRONT_END_LIST") == L"1";
}

std::wstring executablePath()
{
    const std::wstring chosen = environmentVariable(L"BRELOX_BOOTSTRAPPER");
    return chosen.empty() ? buildDirectory() + L"bootstrapper.exe" : chosen;
}

// The identity values the executable was built with, by key.
std::map<std::string, std::wstring> expectedIdentity()
{
    std::map<std::string, std::wstring> identity;
    const std::wstring path = environmentVariable(L"BRELOX_IDENTITY");
    if (path.empty())
        return identity;
    for (const std::string& line : readLines(path)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            identity[line.substr(0, equals)] = widen(line.substr(equals + 1));
    }
    return identity;
}

// Integer ids written as "#n", the form the resource functions accept in place of a name.
std::wstring resourceKey(LPCWSTR name)
{
    if (IS_INTRESOURCE(name))
        return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
    return name;
}

// type -> name -> languages, as the enumeration functions report them.
using ResourceTable = std::map<std::wstring, std::map<std::wstring, std::vector<WORD>>>;

BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR table) noexcept
{
    (*reinterpret_cast<ResourceTable*>(table))[resourceKey(type)][resourceKey(name)].push_back(language);
    return TRUE;
}

BOOL CALLBACK collectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR table) noexcept
{
    (void)EnumResourceLanguagesW(module, type, name, collectLanguage, table);
    return TRUE;
}

BOOL CALLBACK collectType(HMODULE module, LPWSTR type, LONG_PTR table) noexcept
{
    (void)EnumResourceNamesW(module, type, collectName, table);
    return TRUE;
}

std::uint16_t word(const std::string& bytes, std::size_t offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::uint32_t dword(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::uint32_t bigEndianDword(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The attributes of every element with the given tag, in document order.
std::vector<std::map<std::string, std::string>> elementAttributes(const std::string& xml, const std::string& tag)
{
    std::vector<std::map<std::string, std::string>> elements;
    const std::regex element("<" + tag + R"((\s[^>]*)?/?>)");
    const std::regex attribute(R"re(([A-Za-z]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element); it != std::sregex_iterator(); ++it) {
        std::map<std::string, std::string> attributes;
        const std::string text = (*it)[1].str();
        for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute); a != std::sregex_iterator(); ++a)
            attributes[(*a)[1].str()] = (*a)[2].matched ? (*a)[2].str() : (*a)[3].str();
        elements.push_back(attributes);
    }
    return elements;
}

constexpr char Windows7[] = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}";
constexpr GUID Windows7Guid = {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}};

const std::vector<int> IconSizes = {256, 128, 96, 80, 72, 64, 48, 40, 32, 24, 16};

struct IconEntry {
    int width;
    int height;
    int colourCount;
    int planes;
    int bitCount;
    std::uint32_t bytes;
    WORD id;
};

// GRPICONDIR: three words, then one 14-byte GRPICONDIRENTRY per image.
std::vector<IconEntry> iconGroupEntries(const std::string& group)
{
    std::vector<IconEntry> entries;
    if (group.size() < 6 || word(group, 0) != 0 || word(group, 2) != 1)
        return entries;
    const std::size_t count = word(group, 4);
    if (group.size() < 6 + 14 * count)
        return entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 14 * i;
        const auto dimension = [](unsigned char value) { return value == 0 ? 256 : int(value); };
        entries.push_back({dimension(static_cast<unsigned char>(group[at])),
                           dimension(static_cast<unsigned char>(group[at + 1])),
                           static_cast<unsigned char>(group[at + 2]), word(group, at + 4), word(group, at + 6),
                           dword(group, at + 8), word(group, at + 12)});
    }
    return entries;
}

class ExecutableResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_.reset(LoadLibraryExW(executablePath().c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        ASSERT_TRUE(module_) << "cannot load " << narrow(executablePath()) << " (error " << GetLastError() << ")";
    }

    // The bytes of a resource in the one language the executable uses; empty when it is missing.
    std::string resourceBytes(LPCWSTR type, LPCWSTR name) const { return bytesOf(module_.get(), type, name); }

    static std::string bytesOf(HMODULE module, LPCWSTR type, LPCWSTR name)
    {
        HRSRC found = FindResourceExW(module, type, name, EnglishUnitedStates);
        if (!found)
            return std::string();
        const void* data = LockResource(LoadResource(module, found));
        const DWORD size = SizeofResource(module, found);
        return data ? std::string(static_cast<const char*>(data), size) : std::string();
    }

    ResourceTable table() const { return resourceTable(module_.get()); }

    static ResourceTable resourceTable(HMODULE module)
    {
        ResourceTable result;
        (void)EnumResourceTypesW(module, collectType, reinterpret_cast<LONG_PTR>(&result));
        return result;
    }

    UniqueModule module_;
};

TEST_F(ExecutableResources, HoldTheArchivesManifestIconAndVersionAllInEnglishOnly)
{
    const ResourceTable resources = table();

    std::map<std::wstring, std::set<std::wstring>> names;
    for (const auto& [type, byName] : resources) {
        for (const auto& [name, languages] : byName) {
            names[type].insert(name);
            EXPECT_EQ(languages, std::vector<WORD>{EnglishUnitedStates})
                << "type " << narrow(type) << ", name " << narrow(name);
        }
    }

    // The single images of the icon group get ids of the resource compiler's choosing; there
    // are as many as the configured .ico holds.
    ASSERT_EQ(names.count(L"#3"), 1u) << "no RT_ICON images";
    const std::map<std::string, std::wstring> identity = expectedIdentity();
    ASSERT_EQ(identity.count("Icon"), 1u) << "BRELOX_IDENTITY names no Icon";
    const std::string ico = readFileBytes(identity.at("Icon"));
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(names[L"#3"].size(), std::size_t(word(ico, 4)));
    names.erase(L"#3");

    std::set<std::wstring> rawData = {L"#1", L"#2"}; // payload and splash
    if (carriesFrontEndList())
        rawData.insert(FrontEndListResourceName);
    const std::map<std::wstring, std::set<std::wstring>> expected = {
        {L"#10", rawData},         // RT_RCDATA
        {L"#14", {L"IDI_ICON1"}},  // RT_GROUP_ICON, named by a string
        {L"#16", {L"#1"}},         // RT_VERSION
        {L"#24", {L"#1"}},         // RT_MANIFEST, read when the process is created
    };
    EXPECT_EQ(names, expected);
}

TEST_F(ExecutableResources, CarryTheArchivesOfTheBuildByteForByte)
{
    const struct {
        int id;
        const wchar_t* archiveVariable;
    } archives[] = {
        {1, L"BRELOX_PAYLOAD_ARCHIVE"},
        {2, L"BRELOX_SPLASH_ARCHIVE"},
    };
    for (const auto& archive : archives) {
        SCOPED_TRACE("resource " + std::to_string(archive.id));
        const std::wstring inputPath = environmentVariable(archive.archiveVariable);
        ASSERT_FALSE(inputPath.empty()) << narrow(archive.archiveVariable) << " is not set";
        const std::string input = readFileBytes(inputPath);
        ASSERT_EQ(input.compare(0, 6, "7z\xBC\xAF\x27\x1C"), 0) << narrow(inputPath) << " is no 7z archive";

        const std::string embedded = resourceBytes(RT_RCDATA, MAKEINTRESOURCEW(archive.id));
        EXPECT_EQ(embedded.size(), input.size());
        EXPECT_TRUE(embedded == input) << "the embedded bytes differ from " << narrow(inputPath);
    }
}

// An installer under the image limit keeps the form it always had: the payload archive itself
// as resource 1 (no record of a payload after the image) and no byte after the image's last
// section but a signature's certificate table, which the signer puts there.
TEST_F(ExecutableResources, CarryThePayloadInTheImageWithNothingAfterItsLastSection)
{
    const std::string payload = resourceBytes(RT_RCDATA, MAKEINTRESOURCEW(1));
    EXPECT_NE(payload.compare(0, 8, "BRXPAYLD"), 0) << "resource 1 is the record of a payload after the image";
    EXPECT_EQ(payload.compare(0, 6, "7z\xBC\xAF\x27\x1C"), 0) << "resource 1 is no 7z archive";

    std::string file = readFileBytes(executablePath());
    const IMAGE_NT_HEADERS* nt = ImageNtHeader(file.data());
    ASSERT_NE(nt, nullptr) << "no PE headers";
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    ASSERT_LE(reinterpret_cast<const char*>(sections + nt->FileHeader.NumberOfSections), file.data() + file.size());
    std::uint64_t sectionsEnd = 0;
    for (WORD index = 0; index < nt->FileHeader.NumberOfSections; ++index)
        sectionsEnd = std::max<std::uint64_t>(sectionsEnd, std::uint64_t{sections[index].PointerToRawData}
                                                               + sections[index].SizeOfRawData);
    const IMAGE_DATA_DIRECTORY& signature = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    std::uint64_t end = sectionsEnd;
    if (signature.Size != 0) {
        // The certificate table starts on the next 8 bytes after the sections (its VirtualAddress
        // is a file offset).
        EXPECT_EQ(signature.VirtualAddress, (sectionsEnd + 7) / 8 * 8) << "bytes between the sections and the signature";
        end = std::uint64_t{signature.VirtualAddress} + signature.Size;
    }
    EXPECT_EQ(file.size(), end) << "the last section ends at " << sectionsEnd << ": bytes after the image";
}

// The installer make-installer wrote under the image limit against the one the writer gives
// from the same stub, archives, list and identity with its payload in the image.
TEST_F(ExecutableResources, EqualTheWritersInImageFormByteForByte)
{
    const std::wstring inImagePath = environmentVariable(L"BRELOX_IN_IMAGE_BOOTSTRAPPER");
    if (inImagePath.empty())
        GTEST_SKIP() << "no BRELOX_IN_IMAGE_BOOTSTRAPPER to compare with";
    const std::string ours = readFileBytes(executablePath());
    const std::string inImage = readFileBytes(inImagePath);
    EXPECT_EQ(ours.size(), inImage.size());
    EXPECT_TRUE(ours == inImage) << narrow(executablePath()) << " differs from " << narrow(inImagePath);
}

// The loader's own reading of the executable's manifest: empty when it cannot parse it.
UniqueActivationContext manifestContext(const std::wstring& path)
{
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    return UniqueActivationContext(CreateActCtxW(&request));
}

// Without the awareness Windows draws the splash at 96 DPI and stretches it, blurred. The
// loader reads each setting from its own namespace: a misspelt namespace or value reads back
// as nothing, so the settings are asked for as the loader answers them.
TEST_F(ExecutableResources, ManifestDeclaresPerMonitorDpiAwareness)
{
    const UniqueActivationContext context = manifestContext(executablePath());
    ASSERT_TRUE(context) << "the system rejects the manifest (error " << GetLastError() << ")";

    struct Setting {
        const wchar_t* ns;
        const wchar_t* name;
        const wchar_t* value;
    };
    const Setting settings[] = {
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2, PerMonitor"},
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
    };
    for (const Setting& setting : settings) {
        wchar_t value[64] = {};
        SIZE_T written = 0;
        ASSERT_TRUE(QueryActCtxSettingsW(0, context.get(), setting.ns, setting.name, value, std::size(value), &written))
            << narrow(setting.name) << " (error " << GetLastError() << ")";
        EXPECT_EQ(std::wstring(value), setting.value) << narrow(setting.name);
    }
}

// make-installer's default list is the one the stub was compiled with: its installers extract
// what the build's own bootstrapper.exe extracts.
TEST_F(ExecutableResources, CarryTheStubsOwnListOfFrontEndFilesWhenMadeByMakeInstaller)
{
    if (!carriesFrontEndList())
        GTEST_SKIP() << "built without a list of its own";
    const std::string list = resourceBytes(RT_RCDATA, FrontEndListResourceName);
    EXPECT_EQ(parseFrontEndList(list.data(), list.size()), frontEndNameSet());
}

TEST_F(ExecutableResources, ManifestAsksToRunAsInvokerAndSupportsWindows7)
{
    const std::string manifest = resourceBytes(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_FALSE(manifest.empty());

    const auto levels = elementAttributes(manifest, "requestedExecutionLevel");
    ASSERT_EQ(levels.size(), 1u) << manifest;
    EXPECT_EQ(levels[0].count("level") ? levels[0].at("level") : "(none)", "asInvoker");
    EXPECT_EQ(levels[0].count("uiAccess") ? levels[0].at("uiAccess") : "(none)", "false");

    std::set<std::string> supported;
    for (const auto& os : elementAttributes(manifest, "supportedOS"))
        supported.insert(os.count("Id") ? os.at("Id") : "(none)");
    EXPECT_EQ(supported.count(Windows7), 1u) << manifest;

    // The loader's own reading of it: a manifest it cannot parse gives no activation context.
    const UniqueActivationContext context = manifestContext(executablePath());
    ASSERT_TRUE(context) << "the system rejects the manifest (error " << GetLastError() << ")";

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    ASSERT_TRUE(QueryActCtxW(0, context.get(), nullptr, RunlevelInformationInActivationContext, &runLevel,
                             sizeof runLevel, nullptr));
    EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(runLevel.UiAccess, 0u);

    // The elements' layout depends on the system: first a GUID and a type after a 32-bit count;
    // since Windows 10 also a 64-bit tested version, which aligns everything to 8 bytes. The
    // size the system reports tells which one it wrote.
    alignas(8) unsigned char buffer[1024] = {};
    SIZE_T written = 0;
    ASSERT_TRUE(QueryActCtxW(0, context.get(), nullptr, CompatibilityInformationInActivationContext, buffer,
                             sizeof buffer, &written));
    DWORD count = 0;
    std::memcpy(&count, buffer, sizeof count);
    ASSERT_GT(count, 0u);
    std::size_t header = 0;
    std::size_t stride = 0;
    for (const auto& [candidateHeader, candidateStride] : {std::pair<std::size_t, std::size_t>{4, 20}, {8, 32}}) {
        if (written == candidateHeader + count * candidateStride) {
            header = candidateHeader;
            stride = candidateStride;
        }
    }
    ASSERT_NE(stride, 0u) << count << " elements in " << written << " bytes";
    bool windows7 = false;
    for (DWORD i = 0; i < count; ++i) {
        GUID id{};
        DWORD type = 0;
        std::memcpy(&id, buffer + header + i * stride, sizeof id);
        std::memcpy(&type, buffer + header + i * stride + sizeof id, sizeof type);
        windows7 = windows7 || (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS && IsEqualGUID(id, Windows7Guid));
    }
    EXPECT_TRUE(windows7) << "the system does not see Windows 7 among the supported systems";
}

TEST_F(ExecutableResources, IconGroupHasElevenThirtyTwoBitImagesFrom256Down)
{
    std::string group = resourceBytes(RT_GROUP_ICON, L"IDI_ICON1");
    ASSERT_FALSE(group.empty());
    const std::vector<IconEntry> entries = iconGroupEntries(group);

    std::vector<int> sizes;
    for (const IconEntry& entry : entries)
        sizes.push_back(entry.width);
    ASSERT_EQ(sizes, IconSizes);

    for (const IconEntry& entry : entries) {
        const int size = entry.width;
        SCOPED_TRACE(std::to_string(size) + " x " + std::to_string(size));
        EXPECT_EQ(entry.height, size);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bitCount, 32);
        EXPECT_EQ(entry.colourCount, 0);

        std::string image = resourceBytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(image.size(), entry.bytes);
        if (image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
            ASSERT_GE(image.size(), 33u);
            EXPECT_EQ(image.compare(12, 4, "IHDR"), 0);
            EXPECT_EQ(bigEndianDword(image, 16), std::uint32_t(size));
            EXPECT_EQ(bigEndianDword(image, 20), std::uint32_t(size));
            EXPECT_EQ(image[24], 8) << "bits per channel";
            EXPECT_EQ(image[25], 6) << "PNG colour type: RGB with alpha";
        } else {
            ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
            BITMAPINFOHEADER header{};
            std::memcpy(&header, image.data(), sizeof header);
            EXPECT_EQ(header.biSize, sizeof header);
            EXPECT_EQ(header.biWidth, size);
            EXPECT_EQ(header.biHeight, 2 * size) << "colour image and AND mask";
            EXPECT_EQ(header.biBitCount, 32);
            EXPECT_EQ(header.biCompression, DWORD(BI_RGB));
            const std::size_t maskStride = (size + 31) / 32 * 4;
            EXPECT_EQ(image.size(), sizeof header + std::size_t(size) * size * 4 + maskStride * size);
        }

        // The system turns the image into an icon of that size.
        const UniqueIcon icon(CreateIconFromResourceEx(reinterpret_cast<PBYTE>(image.data()), DWORD(image.size()),
                                                       TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR));
        ASSERT_TRUE(icon) << "error " << GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon.get(), &info));
        const UniqueGdiObject colour(info.hbmColor);
        const UniqueGdiObject mask(info.hbmMask);
        BITMAP bitmap{};
        ASSERT_TRUE(colour) << "an icon without colour";
        ASSERT_NE(GetObjectW(colour.get(), sizeof bitmap, &bitmap), 0);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);

        // Asked for this size, the shell's choice among the group is this very image.
        EXPECT_EQ(LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(group.data()), TRUE, size, size,
                                              LR_DEFAULTCOLOR),
                  entry.id);
    }
}

// The icon group holds the configured .ico's images, in its order, byte for byte.
TEST_F(ExecutableResources, IconGroupIsTheConfiguredIconImageForImage)
{
    const std::map<std::string, std::wstring> identity = expectedIdentity();
    ASSERT_EQ(identity.count("Icon"), 1u) << "BRELOX_IDENTITY names no Icon";
    const std::string ico = readFileBytes(identity.at("Icon"));
    ASSERT_GE(ico.size(), 6u);
    ASSERT_EQ(word(ico, 2), 1) << "not an icon file";
    const std::size_t count = word(ico, 4);
    ASSERT_GE(ico.size(), 6 + 16 * count);

    const std::string group = resourceBytes(RT_GROUP_ICON, L"IDI_ICON1");
    const std::vector<IconEntry> entries = iconGroupEntries(group);
    ASSERT_EQ(entries.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        // ICONDIRENTRY: width, height, colours, reserved, planes, bit count, bytes, offset.
        const std::size_t at = 6 + 16 * i;
        const auto dimension = [](unsigned char value) { return value == 0 ? 256 : int(value); };
        EXPECT_EQ(entries[i].width, dimension(static_cast<unsigned char>(ico[at])));
        EXPECT_EQ(entries[i].height, dimension(static_cast<unsigned char>(ico[at + 1])));
        EXPECT_EQ(entries[i].bitCount, word(ico, at + 6));
        const std::uint32_t bytes = dword(ico, at + 8);
        const std::uint32_t offset = dword(ico, at + 12);
        ASSERT_LE(std::size_t(offset) + bytes, ico.size());
        EXPECT_EQ(entries[i].bytes, bytes);
        EXPECT_TRUE(resourceBytes(RT_ICON, MAKEINTRESOURCEW(entries[i].id)) == ico.substr(offset, bytes))
            << "the image differs from the .ico's";
    }
}

TEST_F(ExecutableResources, VersionRecordCarriesTheConfiguredIdentity)
{
    const std::map<std::string, std::wstring> identity = expectedIdentity();
    for (const char* key : {"FileVersion", "CompanyName", "ProductName", "FileDescription", "LegalCopyright",
                            "OriginalFilename"})
        ASSERT_EQ(identity.count(key), 1u) << "BRELOX_IDENTITY gives no " << key;

    const std::wstring path = executablePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version record (error " << GetLastError() << ")";
    std::vector<unsigned char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record.data()));

    // The four numbers of "a.b.c.d", as the fixed part holds them: a and b in the high
    // double word, c and d in the low one.
    unsigned numbers[4] = {};
    ASSERT_EQ(std::swscanf(identity.at("FileVersion").c_str(), L"%u.%u.%u.%u", &numbers[0], &numbers[1],
                           &numbers[2], &numbers[3]),
              4);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = MAKELONG(numbers[1], numbers[0]);
    const DWORD low = MAKELONG(numbers[3], numbers[2]);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], EnglishUnitedStates);
    EXPECT_EQ(translation[1], 1200) << "code page: Unicode";

    const std::wstring originalName = identity.at("OriginalFilename");
    const std::size_t dot = originalName.rfind(L'.');
    const struct {
        const wchar_t* name;
        std::wstring value; // empty: the value must be absent
    } strings[] = {
        {L"CompanyName", identity.at("CompanyName")},
        {L"FileDescription", identity.at("FileDescription")},
        {L"FileVersion", identity.at("FileVersion")},
        {L"InternalName", dot == std::wstring::npos ? originalName : originalName.substr(0, dot)},
        {L"LegalCopyright", identity.at("LegalCopyright")},
        {L"OriginalFilename", originalName},
        {L"ProductName", identity.at("ProductName")},
        {L"ProductVersion", identity.at("FileVersion")},
    };
    for (const auto& string : strings) {
        SCOPED_TRACE(narrow(string.name));
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + string.name;
        wchar_t* value = nullptr;
        const bool found = VerQueryValueW(record.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
        if (string.value.empty()) {
            EXPECT_FALSE(found && value && *value) << "unexpected value " << narrow(value);
            continue;
        }
        ASSERT_TRUE(found);
        // Compared unit by unit, so that a character outside the BMP must arrive as its pair.
        EXPECT_EQ(std::wstring(value), string.value)
            << "got \"" << narrow(value) << "\", expected \"" << narrow(string.value) << "\"";
    }
}

// The checksum in the optional header is the one the system computes over the file: drivers
// and some loaders of signed images check it.
TEST_F(ExecutableResources, HeaderChecksumIsTheFilesOwn)
{
    DWORD inHeader = 0;
    DWORD computed = 0;
    ASSERT_EQ(MapFileAndCheckSumW(executablePath().c_str(), &inHeader, &computed), DWORD(CHECKSUM_SUCCESS));
    EXPECT_NE(computed, 0u);
    EXPECT_EQ(inHeader, computed);
}

// "#n" or a name, back to what the resource functions take.
LPCWSTR resourceIdentifier(const std::wstring& key)
{
    return key[0] == L'#' ? MAKEINTRESOURCEW(std::stoi(key.substr(1))) : key.c_str();
}

TEST_F(ExecutableResources, EqualTheReferenceExecutablesResourceByResourceButThePayload)
{
    const std::wstring referencePath = environmentVariable(L"BRELOX_REFERENCE_BOOTSTRAPPER");
    if (referencePath.empty())
        GTEST_SKIP() << "no BRELOX_REFERENCE_BOOTSTRAPPER to compare with";
    const UniqueModule reference(LoadLibraryExW(referencePath.c_str(), nullptr,
                                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(reference) << "cannot load " << narrow(referencePath);
    ResourceTable ours = table();
    // The build's own bootstrapper.exe carries no list: its compiled list is the same one.
    if (carriesFrontEndList())
        ours[L"#10"].erase(FrontEndListResourceName);
    ASSERT_TRUE(ours == resourceTable(reference.get())) << "the two hold other types, names or languages";
    std::size_t compared = 0;
    for (const auto& [type, byName] : ours) {
        for (const auto& [name, languages] : byName) {
            if (type == L"#10" && name == L"#1")
                continue; // the payload: packed by make-payload here, by the build's own step there
            SCOPED_TRACE("type " + narrow(type) + ", name " + narrow(name));
            const std::string mine = resourceBytes(resourceIdentifier(type), resourceIdentifier(name));
            EXPECT_FALSE(mine.empty());
            EXPECT_TRUE(mine == bytesOf(reference.get(), resourceIdentifier(type), resourceIdentifier(name)));
            ++compared;
        }
    }
    EXPECT_GE(compared, 4u) << "the splash, the manifest, the icon group and the version record at least";
}

} // namespace
} // namespace brelox::test
