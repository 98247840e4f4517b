// The console host's Linux entry point: UTF-8 arguments.
#include <string>
#include <vector>

#include "binding/portable/HostText.h"
#include "host/console/ConsoleHost.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(WideFromUtf8(argv[i]));
  return RunConsoleHost(arguments);
}
