/* The test front-end: its exit code comes from ZoeRender.dll, so it is 42 only when Windows
   found both of its DLLs at start. Linked against an import library, or a delay-load one. */
#include <windows.h>

__declspec(dllimport) int zoeRenderValue(void);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show)
{
    (void)instance;
    (void)previous;
    (void)arguments;
    (void)show;
    return zoeRenderValue();
}
