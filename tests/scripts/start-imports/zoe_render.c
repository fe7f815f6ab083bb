/* A DLL of the test front-end's own, imported by InstallerGUI.exe, importing ZoeCore.dll. */
__declspec(dllimport) int zoeCoreValue(void);

__declspec(dllexport) int zoeRenderValue(void)
{
    return zoeCoreValue() + 2;
}
