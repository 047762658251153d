// Dropping the pages of the loaded libraries' relocation tables once the dynamic linker has bound them.
#include "engine/loaded_library.h"

#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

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

// Whether the object with that dynamic section has relocations that write into its read-only
// segments (text relocations): their pages then differ from the file's and must stay.
bool writesReadOnlySegments(const ElfW(Dyn)* dynamic) {
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_TEXTREL) return true;
    if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0) return true;
  }
  return false;
}

// Whether a debugger is attached: its breakpoints are written into code pages, which a drop
// would take back to the file's.
bool traced() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  }
  return false;
}

}  // namespace

std::size_t dropReadOnlyPages() {
  if (traced()) return 0;
  std::size_t dropped = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* total) {
        // The kernel's own object (vDSO) is no file.
        if (info->dlpi_addr != 0 && info->dlpi_addr == getauxval(AT_SYSINFO_EHDR)) return 0;
        const ElfW(Dyn)* dynamic = nullptr;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
        if (dynamic == nullptr || writesReadOnlySegments(dynamic)) return 0;
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          // Only segments never writable: a writable one (its read-only-after-relocation part
          // too) holds what the process wrote.
          if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0) continue;
          const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
          // Whole pages that lie inside the segment's file bytes only: a page it shares with a
          // writable segment, or one past the file's end (zeroed), is kept.
          const std::uintptr_t first = (start + page - 1) / page * page;
          const std::uintptr_t end = (start + header.p_filesz) / page * page;
          if (end <= first) continue;
          if (madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) == 0)
            *static_cast<std::size_t*>(total) += end - first;
        }
        return 0;
      },
      &dropped);
  return dropped;
}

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
