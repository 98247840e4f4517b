// One statement of a console-host script: a call, a property read or write, a pump or nothing.
#pragma once

#include <string>
#include <vector>

#include "host/lib/EmulatedHost.h"

struct Statement {
  enum Kind { Nothing, Call, GetProperty, SetProperty, Pump } kind = Nothing;
  std::wstring name;
  std::vector<host::Arg> args;  // Call: the arguments; SetProperty: the one value
  int milliseconds = 0;
};

// Parses one line; throws host::ScriptError with a readable message when it cannot.
Statement ParseStatement(const std::wstring& line);
