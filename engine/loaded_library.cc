// Dropping the pages of the loaded libraries' relocation tables once the dynamic linker has bound them.
#include "engine/loaded_library.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qzv::engine {
namespace {

// The whole pages inside the relocation table of the object loaded at `base` with that dynamic
// section, dropped.
std::size_t dropTable(std::uintptr_t base, const ElfW(Dyn)* dynamic) {
  std::uintptr_t table = 0;
  std::size_t size = 0;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_RELA) table = entry->d_un.d_ptr;
    if (entry->d_tag == DT_RELASZ) size = entry->d_un.d_val;
  }
  if (table == 0 || size == 0) return 0;
  // The dynamic linker may have turned the address in the dynamic section into the loaded one.
  if (table < base) table += base;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (table + page - 1) / page * page;
  const std::uintptr_t end = (table + size) / page * page;
  if (end <= first) return 0;
  if (madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) != 0) return 0;
  return end - first;
}

}  // namespace

std::size_t dropRelocationPages() {
  std::size_t dropped = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* total) {
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_DYNAMIC) continue;
          const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
          *static_cast<std::size_t*>(total) += dropTable(info->dlpi_addr, dynamic);
        }
        return 0;
      },
      &dropped);
  return dropped;
}

}  // namespace qzv::engine
