// The console host's Windows entry point: wide arguments, UTF-8 output.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host/console/ConsoleHost.h"

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);  // UTF-8 lines ending in LF, as on the Linux side of Wine
  return RunConsoleHost(std::vector<std::wstring>(argv + 1, argv + argc));
}
