#pragma once

#include "extraction/ArchiveReader.h"

#include <list>
#include <string>

namespace brelox {

// The payload entries that the front-end needs in order to start, as the payload stores them.
extern const std::list<std::wstring> FrontEndFileList;

// The lowercased names of FrontEndFileList: the include set of the payload extraction.
using FrontEndNameSet = NameSet;

FrontEndNameSet frontEndNameSet();

} // namespace brelox
