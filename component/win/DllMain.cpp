// The Windows entry point: the component starts while the library loads and ends while it unloads.
#include "binding/Binding.h"
#include "component/Lifetime.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      FindHostMainWindow();
      try {
        StartComponent();
      } catch (...) {
        return FALSE;
      }
      break;
    case DLL_PROCESS_DETACH:
      UnloadGuard();
      EndComponent();
      ReleaseClassRegistry();
      break;
    default:
      break;
  }
  return TRUE;
}
