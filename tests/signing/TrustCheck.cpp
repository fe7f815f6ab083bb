// Asks the system whether it trusts an executable's Authenticode signature, the way the shell
// does before it starts a downloaded program, and prints the answer as one line: the result
// code in hex and its name. Exits 0 whatever the answer; 2 on a usage error.
//
// usage: trust-check.exe FILE
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

namespace {

const char* resultName(LONG result)
{
    switch (static_cast<DWORD>(result)) {
    case ERROR_SUCCESS: return "trusted";
    case DWORD(TRUST_E_NOSIGNATURE): return "TRUST_E_NOSIGNATURE";
    case DWORD(TRUST_E_BAD_DIGEST): return "TRUST_E_BAD_DIGEST";
    case DWORD(CERT_E_UNTRUSTEDROOT): return "CERT_E_UNTRUSTEDROOT";
    case DWORD(CERT_E_CHAINING): return "CERT_E_CHAINING";
    case DWORD(CERT_E_EXPIRED): return "CERT_E_EXPIRED";
    case DWORD(TRUST_E_SUBJECT_FORM_UNKNOWN): return "TRUST_E_SUBJECT_FORM_UNKNOWN";
    case DWORD(TRUST_E_PROVIDER_UNKNOWN): return "TRUST_E_PROVIDER_UNKNOWN";
    case DWORD(TRUST_E_EXPLICIT_DISTRUST): return "TRUST_E_EXPLICIT_DISTRUST";
    case DWORD(CRYPT_E_SECURITY_SETTINGS): return "CRYPT_E_SECURITY_SETTINGS";
    case DWORD(TRUST_E_SUBJECT_NOT_TRUSTED): return "TRUST_E_SUBJECT_NOT_TRUSTED";
    case DWORD(CERT_E_WRONG_USAGE): return "CERT_E_WRONG_USAGE";
    case DWORD(CRYPT_E_FILE_ERROR): return "CRYPT_E_FILE_ERROR";
    default: return "other";
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: trust-check.exe FILE\n", stderr);
        return 2;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = argv[1];

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // No state kept between calls, so there is nothing to close afterwards.
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::printf("0x%08lX %s\n", static_cast<unsigned long>(result), resultName(result));
    return 0;
}
