// The console host's whole run: the arguments after the program's name in, the process's exit code out
// (0 done, 1 a script line failed, 2 the host could not start or the arguments were wrong).
#pragma once

#include <string>
#include <vector>

int RunConsoleHost(const std::vector<std::wstring>& arguments);
