/* A DLL of the test front-end's own, imported by ZoeRender.dll: the second link of a chain
   that Windows loads before InstallerGUI.exe starts. */
__declspec(dllexport) int zoeCoreValue(void)
{
    return 40;
}
