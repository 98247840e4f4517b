/* The unwinder of the statically linked C++ runtime asks the C library (2.35 and later) which loaded
 * object holds a code address, and where that object's unwind table is. Older C libraries lack the call,
 * so the answer is found here from the program headers of the loaded objects, as unwinders did before. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

struct Search {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

static int Visit(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct Search* search = (struct Search*)data;
  uintptr_t low = UINTPTR_MAX, high = 0;
  int inside = 0;
  const ElfW(Phdr)* unwind = NULL;
  const ElfW(Phdr)* dynamic = NULL;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* header = &info->dlpi_phdr[i];
    if (header->p_type == PT_LOAD) {
      const uintptr_t start = info->dlpi_addr + header->p_vaddr;
      const uintptr_t end = start + header->p_memsz;
      if (start < low) low = start;
      if (end > high) high = end;
      if (search->address >= start && search->address < end) inside = 1;
    } else if (header->p_type == PT_GNU_EH_FRAME) {
      unwind = header;
    } else if (header->p_type == PT_DYNAMIC) {
      dynamic = header;
    }
  }
  if (!inside) return 0;
  struct dl_find_object* result = search->result;
  memset(result, 0, sizeof *result);
  result->dlfo_map_start = (void*)low;
  result->dlfo_map_end = (void*)high;
  result->dlfo_eh_frame = unwind != NULL ? (void*)(info->dlpi_addr + unwind->p_vaddr) : NULL;
#if DLFO_STRUCT_HAS_EH_DBASE
  /* Data-relative unwind entries count from the global offset table; the loader has already moved the
   * dynamic section's address entries by the object's load address. */
  if (dynamic != NULL) {
    for (const ElfW(Dyn)* entry = (const ElfW(Dyn)*)(info->dlpi_addr + dynamic->p_vaddr);
         entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_PLTGOT) {
        result->dlfo_eh_dbase = (void*)entry->d_un.d_ptr;
        break;
      }
    }
  }
#else
  (void)dynamic;
#endif
  search->found = 1;
  return 1;
}

__attribute__((visibility("hidden"))) int _dl_find_object(void* address, struct dl_find_object* result) {
  struct Search search = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(Visit, &search);
  return search.found ? 0 : -1;
}
