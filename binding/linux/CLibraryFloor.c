/* Every Linux program of this build, the add-in first, is linked on a new C library but must load on an
 * old one: the oldest the platform's Linux clients still run on. The C++ runtime is linked in statically,
 * and it and our own code call the C library under the newest symbol versions of the build machine. The
 * definitions here take those calls first (a definition in the link wins over the shared C library) and
 * pass each one to the oldest version of the same call, or do the work themselves where no old version
 * exists. They are hidden: nothing here is exported.
 *
 * No header that declares one of these functions is included, so each definition states its own
 * arguments; only their sizes and order matter to the forwarding. */
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* OLD(name, version): `old_name` is the C library's `name` of that version. */
#define OLD(name, version) __asm__(".symver old_" #name "," #name "@" version)

#if defined(__x86_64__)
#define V_BASE "GLIBC_2.2.5"    /* the first x86_64 version */
#define V_THREAD V_BASE         /* pthread_create after its attributes changed */
#define V_RWLOCK V_BASE
#define V_DLOPEN V_BASE
#define V_STAT64 V_BASE
#define STAT_LAYOUT 1           /* the kernel's stat layout, as the old stat calls name it */
#elif defined(__i386__)
#define V_BASE "GLIBC_2.0"
#define V_THREAD "GLIBC_2.1"
#define V_RWLOCK "GLIBC_2.1"
#define V_DLOPEN "GLIBC_2.1"
#define V_STAT64 "GLIBC_2.2"
#define STAT_LAYOUT 3
#else
#error "the C library floor is known for x86 and x86_64 only"
#endif

/* ---- Threads: in the C library since 2.34, before in libpthread.so.0 under the old versions ---- */
typedef void* Pointer;
typedef unsigned long ThreadId;

extern int old_pthread_create(Pointer, const void*, void* (*)(void*), void*);
extern int old_pthread_join(ThreadId, void**);
extern int old_pthread_detach(ThreadId);
extern int old_pthread_once(Pointer, void (*)(void));
extern int old_pthread_key_create(Pointer, void (*)(void*));
extern int old___pthread_key_create(Pointer, void (*)(void*));
extern int old_pthread_key_delete(unsigned);
extern void* old_pthread_getspecific(unsigned);
extern int old_pthread_setspecific(unsigned, const void*);
extern int old_pthread_rwlock_rdlock(Pointer);
extern int old_pthread_rwlock_wrlock(Pointer);
extern int old_pthread_rwlock_unlock(Pointer);
extern int old_pthread_cond_timedwait(Pointer, Pointer, const struct timespec*);
OLD(pthread_create, V_THREAD);
OLD(pthread_join, V_BASE);
OLD(pthread_detach, V_BASE);
OLD(pthread_once, V_BASE);
OLD(pthread_key_create, V_BASE);
OLD(__pthread_key_create, V_BASE);
OLD(pthread_key_delete, V_BASE);
OLD(pthread_getspecific, V_BASE);
OLD(pthread_setspecific, V_BASE);
OLD(pthread_rwlock_rdlock, V_RWLOCK);
OLD(pthread_rwlock_wrlock, V_RWLOCK);
OLD(pthread_rwlock_unlock, V_RWLOCK);
OLD(pthread_cond_timedwait, "GLIBC_2.3.2");

HIDDEN int pthread_create(Pointer t, const void* a, void* (*f)(void*), void* arg) {
  return old_pthread_create(t, a, f, arg);
}
HIDDEN int pthread_join(ThreadId t, void** r) { return old_pthread_join(t, r); }
HIDDEN int pthread_detach(ThreadId t) { return old_pthread_detach(t); }
HIDDEN int pthread_once(Pointer o, void (*f)(void)) { return old_pthread_once(o, f); }
HIDDEN int pthread_key_create(Pointer k, void (*d)(void*)) { return old_pthread_key_create(k, d); }
/* The C++ runtime asks for this one only to learn whether threads are there: they always are. */
HIDDEN int __pthread_key_create(Pointer k, void (*d)(void*)) { return old___pthread_key_create(k, d); }
HIDDEN int pthread_key_delete(unsigned k) { return old_pthread_key_delete(k); }
HIDDEN void* pthread_getspecific(unsigned k) { return old_pthread_getspecific(k); }
HIDDEN int pthread_setspecific(unsigned k, const void* v) { return old_pthread_setspecific(k, v); }
HIDDEN int pthread_rwlock_rdlock(Pointer l) { return old_pthread_rwlock_rdlock(l); }
HIDDEN int pthread_rwlock_wrlock(Pointer l) { return old_pthread_rwlock_wrlock(l); }
HIDDEN int pthread_rwlock_unlock(Pointer l) { return old_pthread_rwlock_unlock(l); }
HIDDEN int pthread_cond_timedwait(Pointer c, Pointer m, const struct timespec* t) {
  return old_pthread_cond_timedwait(c, m, t);
}

/* A wait until a time of another clock (2.30): the same span waited on the system clock. A change of
 * the system clock during the wait ends it early or late; every caller (the C++ runtime's condition
 * variables) reads its own clock again after waking, as it must after any spurious wake. */
HIDDEN int pthread_cond_clockwait(Pointer c, Pointer m, clockid_t clock, const struct timespec* until) {
  if (clock == CLOCK_REALTIME) return old_pthread_cond_timedwait(c, m, until);
  if (clock != CLOCK_MONOTONIC) return EINVAL;
  struct timespec now, wall;
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &wall);
  long long left = (long long)(until->tv_sec - now.tv_sec) * 1000000000LL + (until->tv_nsec - now.tv_nsec);
  if (left <= 0) return ETIMEDOUT;
  long long end = (long long)wall.tv_nsec + left % 1000000000LL;
  struct timespec deadline;
  deadline.tv_sec = wall.tv_sec + (time_t)(left / 1000000000LL) + (time_t)(end / 1000000000LL);
  deadline.tv_nsec = (long)(end % 1000000000LL);
  return old_pthread_cond_timedwait(c, m, &deadline);
}

/* ---- Loading: in the C library since 2.34, before in libdl.so.2 ---- */
extern void* old_dlopen(const char*, int);
extern int old_dlclose(void*);
extern void* old_dlsym(void*, const char*);
extern char* old_dlerror(void);
extern int old_dladdr(const void*, void*);
extern int old_dladdr1(const void*, void*, void**, int);
extern int old_dlinfo(void*, int, void*);
OLD(dlopen, V_DLOPEN);
OLD(dlclose, V_BASE);
OLD(dlsym, V_BASE);
OLD(dlerror, V_BASE);
OLD(dladdr, V_BASE);
OLD(dladdr1, "GLIBC_2.3.3");
OLD(dlinfo, "GLIBC_2.3.3");

HIDDEN void* dlopen(const char* f, int mode) { return old_dlopen(f, mode); }
/* dlclose may unmap the very library it is called from (a thread's last reference given back at its
 * exit): it is entered by a jump, so that nothing returns into this code afterwards. */
#if defined(__x86_64__)
__asm__(".text\n.globl dlclose\n.hidden dlclose\n.type dlclose,@function\ndlclose:\n"
        "  jmp *old_dlclose@GOTPCREL(%rip)\n.size dlclose,.-dlclose\n");
#else
__asm__(".text\n.globl dlclose\n.hidden dlclose\n.type dlclose,@function\ndlclose:\n"
        "  call 1f\n1:\n  popl %ecx\n  addl $_GLOBAL_OFFSET_TABLE_+[.-1b], %ecx\n"
        "  jmp *old_dlclose@GOT(%ecx)\n.size dlclose,.-dlclose\n");
#endif
HIDDEN void* dlsym(void* h, const char* name) { return old_dlsym(h, name); }
HIDDEN char* dlerror(void) { return old_dlerror(); }
HIDDEN int dladdr(const void* a, void* info) { return old_dladdr(a, info); }
HIDDEN int dladdr1(const void* a, void* info, void** extra, int flags) { return old_dladdr1(a, info, extra, flags); }
HIDDEN int dlinfo(void* h, int request, void* info) { return old_dlinfo(h, request, info); }

/* ---- File status: real functions since 2.33; before, calls of the old entry points that name the
 * layout of the result ---- */
extern int old___xstat(int, const char*, void*);
extern int old___lxstat(int, const char*, void*);
extern int old___fxstat(int, int, void*);
extern int old___fxstatat(int, int, const char*, void*, int);
extern int old___xstat64(int, const char*, void*);
extern int old___lxstat64(int, const char*, void*);
extern int old___fxstat64(int, int, void*);
extern int old___fxstatat64(int, int, const char*, void*, int);
OLD(__xstat, V_BASE);
OLD(__lxstat, V_BASE);
OLD(__fxstat, V_BASE);
OLD(__fxstatat, "GLIBC_2.4");
OLD(__xstat64, V_STAT64);
OLD(__lxstat64, V_STAT64);
OLD(__fxstat64, V_STAT64);
OLD(__fxstatat64, "GLIBC_2.4");

HIDDEN int stat(const char* p, void* s) { return old___xstat(STAT_LAYOUT, p, s); }
HIDDEN int lstat(const char* p, void* s) { return old___lxstat(STAT_LAYOUT, p, s); }
HIDDEN int fstat(int fd, void* s) { return old___fxstat(STAT_LAYOUT, fd, s); }
HIDDEN int fstatat(int dir, const char* p, void* s, int flags) {
  return old___fxstatat(STAT_LAYOUT, dir, p, s, flags);
}
HIDDEN int stat64(const char* p, void* s) { return old___xstat64(STAT_LAYOUT, p, s); }
HIDDEN int lstat64(const char* p, void* s) { return old___lxstat64(STAT_LAYOUT, p, s); }
HIDDEN int fstat64(int fd, void* s) { return old___fxstat64(STAT_LAYOUT, fd, s); }
HIDDEN int fstatat64(int dir, const char* p, void* s, int flags) {
  return old___fxstatat64(STAT_LAYOUT, dir, p, s, flags);
}

/* ---- File control on 32 bits (2.28 gave it a large-file form, which this build asks for): the old
 * entry passes every command to the kernel's 64-bit call, the large-file record locks included ---- */
#if defined(__i386__)
extern int old_fcntl(int, int, ...);
OLD(fcntl, V_BASE);

static int OldFileControl(int fd, int command, va_list rest) {
  void* argument = va_arg(rest, void*);  /* an int or a pointer: both one stack word here */
  return old_fcntl(fd, command, argument);
}
HIDDEN int fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  const int result = OldFileControl(fd, command, rest);
  va_end(rest);
  return result;
}
HIDDEN int fcntl64(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  const int result = OldFileControl(fd, command, rest);
  va_end(rest);
  return result;
}
#endif

/* ---- Random bytes (2.25, 2.36): from the kernel, else from /dev/urandom ---- */
extern long syscall(long number, ...);

HIDDEN long getrandom(void* buffer, size_t length, unsigned flags) {
  return syscall(SYS_getrandom, buffer, length, flags);
}

/* Fills the whole buffer or reports failure. */
static int RandomBytes(void* buffer, size_t length) {
  unsigned char* at = (unsigned char*)buffer;
  while (length > 0) {
    long got = syscall(SYS_getrandom, at, length, 0u);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += got;
    length -= (size_t)got;
  }
  if (length == 0) return 0;
  FILE* device = fopen("/dev/urandom", "rbe");
  if (device == NULL) return -1;
  size_t got = fread(at, 1, length, device);
  fclose(device);
  return got == length ? 0 : -1;
}

HIDDEN int getentropy(void* buffer, size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  if (RandomBytes(buffer, length) != 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

/* These cannot fail: without a source of randomness the process cannot go on safely. */
HIDDEN void arc4random_buf(void* buffer, size_t length) {
  if (RandomBytes(buffer, length) != 0) __builtin_trap();
}
HIDDEN uint32_t arc4random(void) {
  uint32_t value;
  arc4random_buf(&value, sizeof value);
  return value;
}
HIDDEN uint32_t arc4random_uniform(uint32_t bound) {
  if (bound < 2) return 0;
  const uint32_t floor = (uint32_t)(-bound) % bound;  /* 2^32 mod bound: values below it are biased */
  for (;;) {
    const uint32_t value = arc4random();
    if (value >= floor) return value % bound;
  }
}

/* ---- 2.32: the C++ runtime skips atomic operations while this says one thread; zero keeps them ---- */
HIDDEN char __libc_single_threaded = 0;
