// The threads' references on the library are dlopen references on its own file. A thread cannot give its
// own back with dlclose and then return, since the return would run unmapped code: the release is left
// to the C library, as a thread-specific value's destructor that the thread's end runs after every
// function of ours has returned (what FreeLibraryAndExitThread does on Windows).
#include "network/linux/LibraryHold.h"

#include <dlfcn.h>
#include <pthread.h>

namespace libhold {

namespace {

// Our own file, as the loader knows it.
const char* LibraryFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFile), &info) == 0) return nullptr;
  return info.dli_fname;
}

void* Open(int extra) {
  const char* file = LibraryFile();
  return file == nullptr ? nullptr : dlopen(file, RTLD_NOW | RTLD_NOLOAD | extra);
}

// The key whose destructor gives the holds back. The destructor is dlclose itself, which lives in the C
// library: a function of ours would be returned into after the unmapping. Its int result is dropped, as
// the calling convention allows. Made once for each load of the library and never deleted, since a thread
// that has ended may still hold a value.
pthread_key_t* ReleaseKey() {
  static pthread_key_t key;
  static const bool made =
      pthread_key_create(&key, reinterpret_cast<void (*)(void*)>(reinterpret_cast<void*>(&dlclose))) == 0;
  return made ? &key : nullptr;
}

}  // namespace

void* Hold() { return Open(0); }

bool Pin() {
  void* pinned = Open(RTLD_NODELETE);
  return pinned != nullptr;  // never closed: the reference stays with the process
}

bool ReleaseAtThreadExit(void* hold) {
  pthread_key_t* key = ReleaseKey();
  return key != nullptr && pthread_setspecific(*key, hold) == 0;
}

void Release(void* hold) {
  if (hold != nullptr) dlclose(hold);
}

}  // namespace libhold
