// Points a module's import of one function at a replacement, so that a test can steer a system call the
// add-in makes.
#pragma once

#include <windows.h>

namespace testing_support {

// False when the module does not import dll!function by name.
bool RedirectImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace testing_support
