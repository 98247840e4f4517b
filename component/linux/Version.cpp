// The Linux library's version, where Windows has its version resource: a section of its own that the
// package check and the console host read from the file. Nothing in the add-in refers to it.
#include "V8UziVersion.h"

__attribute__((used, section(".v8uzi_version"))) static const char kVersion[] = V8UZI_VERSION_TEXT;
