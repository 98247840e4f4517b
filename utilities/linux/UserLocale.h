// The user's regional settings on Linux: the locale that the environment names (LC_ALL, then LC_COLLATE,
// LC_CTYPE and LC_TIME, then LANG), whatever locale the host process has chosen for itself, as Windows'
// user default locale is the user's whatever the process does. A category that names no installed
// locale falls back to C.UTF-8, or to C where that is missing too.
#pragma once

#include <locale.h>

// Made on first use (the library's load asks for it), kept until the library goes; safe to use from
// any thread.
locale_t UserLocale();
