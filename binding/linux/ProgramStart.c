/* A program's start under the old C library's entry (2.34 gave it a new version). The new start-up files
 * leave the program's own constructors to the C library, which the old one does not run: the entry is
 * given them here, in the order the old start-up files ran them. Linked into programs only. */
#define HIDDEN __attribute__((visibility("hidden")))

typedef int (*MainFn)(int, char**, char**);
typedef void (*InitFn)(int, char**, char**);

extern int old___libc_start_main(MainFn, int, char**, InitFn, void (*)(void), void (*)(void), void*);
#if defined(__x86_64__)
__asm__(".symver old___libc_start_main,__libc_start_main@GLIBC_2.2.5");
#else
__asm__(".symver old___libc_start_main,__libc_start_main@GLIBC_2.0");
#endif

extern void _init(void);
extern InitFn __init_array_start[] HIDDEN;
extern InitFn __init_array_end[] HIDDEN;

static void RunConstructors(int argc, char** argv, char** environment) {
  _init();
  for (InitFn* f = __init_array_start; f < __init_array_end; ++f) (*f)(argc, argv, environment);
}

HIDDEN int __libc_start_main(MainFn main, int argc, char** argv, InitFn init, void (*fini)(void),
                             void (*loaderFini)(void), void* stackEnd) {
  (void)init;
  (void)fini;  /* the loader runs the program's destructors with every object's */
  return old___libc_start_main(main, argc, argv, RunConstructors, 0, loaderFini, stackEnd);
}
