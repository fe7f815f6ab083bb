#include "extraction/FrontEndFiles.h"

#include "extraction/LowercaseName.h"

namespace brelox {

FrontEndNameSet frontEndNameSet()
{
    FrontEndNameSet names;
    for (const std::wstring& name : FrontEndFileList)
        names.insert(lowercased(name));
    return names;
}

} // namespace brelox
