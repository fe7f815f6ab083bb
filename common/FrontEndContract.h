#pragma once

namespace brelox {

// The file and option names shared with the front-end. They are part of the contract with
// InstallerGUI.exe and with the payload's layout, so they are compiled in, never configured.
inline constexpr wchar_t WorkspacePrefix[] = L"Brelox-installer-";
inline constexpr wchar_t ReadyMarkerFileName[] = L"installer_extractor_tmp_marker.txt";
inline constexpr wchar_t FrontEndExecutableName[] = L"InstallerGUI.exe";
inline constexpr wchar_t SplashArchiveName[] = L"Splash.7z";
inline constexpr wchar_t SplashBitmapName[] = L"splash.bmp";
inline constexpr wchar_t PayloadArchiveName[] = L"InstallerData.7z";
inline constexpr wchar_t DistribNameOption[] = L"distrib-name";
inline constexpr wchar_t OptionPrefix[] = L"--";

inline constexpr unsigned PayloadResourceId = 1;
inline constexpr unsigned SplashResourceId = 2;

} // namespace brelox
