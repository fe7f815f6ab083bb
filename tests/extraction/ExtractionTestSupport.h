#pragma once

#include "tests/tools/TestSupport.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace brelox::test {

// A file made by the extraction fixture script.
std::wstring extractionFixture(const std::wstring& relative);

// Everything below root as listTree gives it, as a set for whole-tree comparisons.
using Tree = std::set<std::wstring>;
Tree treeBelow(const std::wstring& root);

// A directory made inside parent (which ends with a backslash); the result ends with one too.
std::wstring makeDirectory(const std::wstring& parent, const std::wstring& name);

// The entries of a fixture's listing file, in entry order: the stored path, and whether the
// entry is a directory.
struct ListedEntry {
    bool directory;
    std::wstring path;
};
std::vector<ListedEntry> readListing(const std::wstring& path);

// Whether a party that shares everything can open the file for writing right now.
bool canOpenForWriting(const std::wstring& path);

} // namespace brelox::test
