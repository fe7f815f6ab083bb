// Damaged archives: every variant that the fixture's mutator describes goes through opening
// and extraction here in the process, and a sample of them through bootstrapper.exe under
// Wine. Each must end in one of the system's own messages or in a correct extraction, within
// its time, with no handle left on the archive and nothing written outside the destination.
#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "extraction/ArchiveReader.h"
#include "extraction/FrontEndFiles.h"
#include "extraction/LowercaseName.h"
#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brelox {
namespace {

using namespace brelox::test;

struct Variant {
    std::string name;
    std::string archive; // "payload" or "splash"
    std::string base;    // "packed" or "plain"
    std::string kind;
    std::size_t length = 0;
    std::vector<std::pair<std::size_t, std::string>> patches;
};

int hexDigit(char digit)
{
    return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

std::vector<Variant> readVariants()
{
    const std::string text = readFileBytes(reliabilityFixture(L"mutation\\variants.tsv"));
    std::vector<Variant> variants;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() != 5)
            throw std::runtime_error("bad variants.tsv line: " + line);
        Variant variant;
        variant.name = fields[0];
        variant.archive = variant.name.substr(0, variant.name.find('-'));
        variant.base = fields[1];
        variant.kind = fields[2];
        variant.length = std::stoul(fields[3]);
        std::istringstream patches(fields[4] == "-" ? std::string() : fields[4]);
        std::string patch;
        while (std::getline(patches, patch, ',')) {
            const std::size_t colon = patch.find(':');
            std::string bytes;
            for (std::size_t at = colon + 1; at + 1 < patch.size(); at += 2)
                bytes += static_cast<char>(hexDigit(patch[at]) * 16 + hexDigit(patch[at + 1]));
            variant.patches.emplace_back(std::stoul(patch.substr(0, colon)), bytes);
        }
        variants.push_back(std::move(variant));
    }
    return variants;
}

class Bases {
public:
    const std::string& bytes(const Variant& variant)
    {
        const std::wstring file = widen(variant.archive + (variant.base == "plain" ? "-plain.7z" : ".7z"));
        std::string& cached = cache_[file];
        if (cached.empty())
            cached = readFileBytes(reliabilityFixture(L"mutation\\" + file));
        return cached;
    }

private:
    std::map<std::wstring, std::string> cache_;
};

std::string variantBytes(const Variant& variant, Bases& bases)
{
    std::string bytes = bases.bytes(variant).substr(0, variant.length);
    bytes.resize(variant.length, '\0');
    for (const auto& [offset, patch] : variant.patches) {
        if (bytes.size() < offset + patch.size())
            bytes.resize(offset + patch.size(), '\0');
        bytes.replace(offset, patch.size(), patch);
    }
    return bytes;
}

// The files an extraction wrote: relative path -> content.
using Files = std::map<std::wstring, std::string>;

Files readFiles(const std::wstring& root)
{
    Files files;
    for (const std::wstring& entry : listTree(root)) {
        if (entry.back() != L'\\')
            files[entry] = readFileBytes(root + entry);
    }
    return files;
}

std::multiset<std::string> contents(const Files& files)
{
    std::multiset<std::string> result;
    for (const auto& entry : files)
        result.insert(entry.second);
    return result;
}

// Aborts the whole test process when one variant takes longer than its limit: a hang must
// not pass for a slow run, and must say which variant it was.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        thread_.join();
    }

    void begin(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = what;
        started_ = std::chrono::steady_clock::now();
    }

private:
    void watch()
    {
        for (;;) {
            Sleep(200);
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            if (!current_.empty() && std::chrono::steady_clock::now() - started_ > limit_) {
                std::fprintf(stderr, "\nWATCHDOG: %s did not end within %lld s: it hangs. Aborting.\n",
                             current_.c_str(), static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                (void)TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    bool stop_ = false;
    std::string current_;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
};

const std::string ExtractedIdentically = "extracted, identical to the undamaged archive";
const std::string ExtractedRenamed = "extracted, same contents under names the header gives";

struct InProcessResult {
    std::string outcome;          // ExtractedIdentically, ExtractedRenamed, or the message
    std::string failure;          // the message, when the extraction failed
    bool frontEndWritten = false; // InstallerGUI.exe exists afterwards
    bool splashBitmapIntact = false;
};

// One variant written to sandbox\archive.7z, opened and extracted into a destination two
// levels down, so that a name climbing one or two levels would land inside the sandbox.
InProcessResult extractVariant(const std::string& bytes, const std::wstring& sandbox, const NameSet& include,
                               const Files& reference)
{
    const std::wstring archive = sandbox + L"archive.7z";
    const std::wstring destination = sandbox + L"up1\\up2\\destination\\";
    writeFileBytes(archive, bytes);
    EXPECT_TRUE(CreateDirectoryW((sandbox + L"up1").c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW((sandbox + L"up1\\up2").c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));

    InProcessResult result;
    try {
        const ArchiveReader reader(archive);
        ExtractOptions options;
        options.include = include;
        reader.extract(options, destination, ExtractProgress{});
    } catch (const std::exception& failure) {
        result.failure = failureText(failure);
        result.outcome = result.failure;
    }

    // No handle is left on the archive: it can be deleted at once.
    EXPECT_TRUE(DeleteFileW(archive.c_str())) << "archive still open, error " << GetLastError();
    const std::vector<std::wstring> sandboxEntries = listTree(sandbox);
    for (const std::wstring& entry : sandboxEntries) {
        EXPECT_TRUE(entry.rfind(L"up1\\up2\\destination\\", 0) == 0 || entry == L"up1\\" || entry == L"up1\\up2\\" ||
                    entry == L"up1\\up2\\destination\\")
            << "written outside the destination: " << narrow(entry);
    }
    const Files written = readFiles(destination);
    result.frontEndWritten = written.count(FrontEndExecutableName) != 0;
    const auto bitmap = written.find(SplashBitmapName);
    result.splashBitmapIntact = bitmap != written.end() && reference.count(SplashBitmapName) != 0 &&
                                bitmap->second == reference.at(SplashBitmapName);
    if (result.outcome.empty()) {
        if (written == reference) {
            result.outcome = ExtractedIdentically;
        } else if (include.empty() && contents(written) == contents(reference)) {
            result.outcome = ExtractedRenamed;
        } else {
            std::wstring names;
            for (const auto& entry : written)
                names += entry.first + L" (" + std::to_wstring(entry.second.size()) + L" bytes) ";
            result.outcome = "extracted, but not the archive's files: " + narrow(names);
        }
    }
    removeTree(sandbox + L"up1");
    EXPECT_TRUE(listTree(sandbox).empty()) << "an extracted file stayed open: " << narrow(describeTree(sandbox));
    return result;
}

class DamagedArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        variants_ = new std::vector<Variant>(readVariants());
        references_ = new std::map<std::string, Files>;
        for (const char* archive : {"payload", "splash"}) {
            const ScratchDirectory sandbox;
            const ArchiveReader reader(reliabilityFixture(L"mutation\\" + widen(archive) + L".7z"));
            reader.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{});
            (*references_)[archive] = readFiles(sandbox.path());
        }
        const ScratchDirectory sandbox;
        const ArchiveReader reader(reliabilityFixture(L"mutation\\payload.7z"));
        ExtractOptions options;
        options.include = frontEndNameSet();
        reader.extract(options, sandbox.path(), ExtractProgress{});
        (*references_)["payload front-end"] = readFiles(sandbox.path());
    }
    static void TearDownTestSuite()
    {
        delete variants_;
        delete references_;
    }

    static std::vector<Variant>* variants_;
    static std::map<std::string, Files>* references_;
};

std::vector<Variant>* DamagedArchives::variants_ = nullptr;
std::map<std::string, Files>* DamagedArchives::references_ = nullptr;

bool isCorrectOrOwnMessage(const std::string& outcome)
{
    return outcome == ExtractedIdentically || outcome == ExtractedRenamed || isOwnMessage(widen(outcome));
}

TEST_F(DamagedArchives, EveryVariantOpensAndExtractsOrEndsInAnOwnMessage)
{
    // Fixed before the loop, so the reference extraction does not count as one more variant.
    ASSERT_FALSE(references_->at("payload").empty());
    ASSERT_EQ(references_->at("splash").count(SplashBitmapName), 1u);

    // archive / class -> outcome -> count
    std::map<std::string, std::map<std::string, int>> table;
    Bases bases;
    const ScratchDirectory sandbox;
    const auto started = std::chrono::steady_clock::now();
    {
        Watchdog watchdog(std::chrono::seconds(30));
        for (const Variant& variant : *variants_) {
            watchdog.begin("variant " + variant.name);
            const InProcessResult result =
                extractVariant(variantBytes(variant, bases), sandbox.path(), NameSet{}, references_->at(variant.archive));
            EXPECT_TRUE(isCorrectOrOwnMessage(result.outcome)) << variant.name << ": " << result.outcome;
            // Only damage that the header's own CRCs cannot see may change what is extracted.
            if (variant.kind != "header with fresh CRCs") {
                EXPECT_NE(result.outcome, ExtractedRenamed) << variant.name;
            }
            ++table[variant.archive + " / " + variant.kind][result.outcome];
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::ostringstream report;
    report << "\nDamaged archives, opened and extracted in the process: " << variants_->size() << " variants in "
           << static_cast<int>(seconds) << " s\n";
    for (const auto& [row, outcomes] : table) {
        int total = 0;
        for (const auto& outcome : outcomes)
            total += outcome.second;
        report << "  " << row << ": " << total << " variants\n";
        for (const auto& [outcome, count] : outcomes)
            report << "      " << count << "  " << outcome << "\n";
    }
    std::cout << report.str() << std::flush;
}

// What bootstrapper.exe must show for one variant, worked out from the in-process extraction
// that the run itself makes: the payload's listed files in /S, the whole splash archive
// outside it.
struct Expectation {
    std::vector<std::wstring> boxes;
    DWORD exitCode = 0;
};

Expectation expectedRun(const Variant& variant, const InProcessResult& result)
{
    Expectation expected;
    const bool payload = variant.archive == "payload";
    if (variant.length == 0) {
        // An empty archive is an empty resource, and UpdateResourceW removes it altogether.
        expected.boxes.push_back(L"Failed to write archive data");
    } else if (!result.failure.empty()) {
        expected.boxes.push_back(widen(result.failure));
    }
    if (payload) {
        const bool started = variant.length != 0 && result.frontEndWritten;
        if (!started)
            expected.boxes.push_back(L"Failed to start installer front-end application.");
        expected.exitCode = started ? 0 : 1;
    } else {
        if (expected.boxes.empty() && !result.splashBitmapIntact)
            expected.boxes.push_back(L"Failed to load splash file");
        expected.exitCode = expected.boxes.empty() ? 0 : 1;
    }
    return expected;
}

TEST_F(DamagedArchives, SampleThroughTheWholeExecutable)
{
    // Every 22nd variant: a spread over both archives and every class.
    std::vector<const Variant*> sample;
    for (std::size_t index = 0; index < variants_->size(); index += 22)
        sample.push_back(&(*variants_)[index]);
    ASSERT_GE(sample.size(), 50u);

    Bases bases;
    const ScratchDirectory sandbox;
    BootstrapperSetup setup;
    std::map<std::string, std::map<std::string, int>> table;
    for (const Variant* variant : sample) {
        SCOPED_TRACE(variant->name);
        const bool payload = variant->archive == "payload";
        const std::string bytes = variantBytes(*variant, bases);
        const InProcessResult predicted = extractVariant(bytes, sandbox.path(), payload ? frontEndNameSet() : NameSet{},
                                                         references_->at(payload ? "payload front-end" : "splash"));
        const Expectation expected = expectedRun(*variant, predicted);

        const std::wstring archive = setup.scratch() + L"variant.7z";
        writeFileBytes(archive, bytes);
        setup.prepare(payload ? archive : reliabilityFixture(L"mutation\\payload.7z"),
                      payload ? reliabilityFixture(L"mutation\\splash.7z") : archive);
        ProcessOptions options;
        options.timeoutMilliseconds = 30000;
        const BootstrapperRun run = setup.run(payload ? L"/S" : L"", options);

        EXPECT_EQ(run.boxes, expected.boxes);
        EXPECT_EQ(run.process.exitCode, expected.exitCode);
        EXPECT_FALSE(run.workspace.empty());
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
        EXPECT_EQ(describeTree(setup.downloads()), L"Brelox Setup.exe");
        std::string ending = run.boxes.empty() ? "installed" : "";
        for (const std::wstring& box : run.boxes)
            ending += (ending.empty() ? "" : " + ") + narrow(box);
        ++table[variant->archive + (payload ? " (/S)" : " (with splash)")][ending + ", exit " +
                                                                          std::to_string(run.process.exitCode)];
    }

    std::ostringstream report;
    report << "\nDamaged archives through bootstrapper.exe: " << sample.size() << " variants\n";
    for (const auto& [row, endings] : table) {
        report << "  " << row << "\n";
        for (const auto& [ending, count] : endings)
            report << "      " << count << "  " << ending << "\n";
    }
    std::cout << report.str() << std::flush;
}

} // namespace
} // namespace brelox
