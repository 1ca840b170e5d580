// qemu-user plugin: counts the guest's instructions, loads and stores and
// writes "instructions N loads N stores N" to the file named by out=PATH
// (standard error without it) when the guest exits.
//
// Instructions are counted inline, per translated block. Memory accesses go
// through a callback that asks whether each one is a store: qemu 7.2's
// inline counters for memory do not keep loads and stores apart (one
// registered for loads alone counted the stores).
#include <stdio.h>
#include <string.h>

#include "qemu_plugin_api.h"

namespace {
uint64_t insns, loads, stores;
const char* out_path;

void on_access(unsigned int, qemu_plugin_meminfo_t info, uint64_t, void*) {
  if (qemu_plugin_mem_is_store(info))
    stores++;
  else
    loads++;
}

void on_translate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
  const size_t n = qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insns, n);
  for (size_t i = 0; i < n; i++)
    qemu_plugin_register_vcpu_mem_cb(qemu_plugin_tb_get_insn(tb, i), on_access,
                                     QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW, nullptr);
}

void on_exit(qemu_plugin_id_t, void*) {
  FILE* f = out_path ? fopen(out_path, "w") : stderr;
  if (!f)
    return;
  fprintf(f, "instructions %llu loads %llu stores %llu\n", (unsigned long long)insns,
          (unsigned long long)loads, (unsigned long long)stores);
  if (f != stderr)
    fclose(f);
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int qemu_plugin_version = 1;

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*,
                                                               int argc, char** argv) {
  for (int i = 0; i < argc; i++)
    if (strncmp(argv[i], "out=", 4) == 0)
      out_path = argv[i] + 4;
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
  return 0;
}
}
