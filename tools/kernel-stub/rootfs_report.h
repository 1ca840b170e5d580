// What the platform kernel would make of the image it was handed: the device
// tree it takes, the command line it builds, whether the tree survives the
// clearing of its zero-initialised data, and its built-in archive unpacked.
#pragma once

#include <stdint.h>

// The kernel's built-in command line text, appended after the tree's bootargs.
constexpr const char* kStubBuiltinCmdline = "rootfstype=squashfs,jffs2";

// Prints the report on the console; a0 and a1 are the boot monitor's.
extern "C" void stub_report_rootfs(uint32_t a0, uint32_t a1);
