// The Windows entry point: the component starts while the library loads and ends while it unloads.
#include "binding/v8napi.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      FindHostMainWindow();
      try {
        RegisterComponents();
      } catch (...) {
        return FALSE;
      }
      break;
    case DLL_PROCESS_DETACH:
      UnloadGuard();
      ReleaseComponents();
      ReleaseClassRegistry();
      break;
    default:
      break;
  }
  return TRUE;
}
