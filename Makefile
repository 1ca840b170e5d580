# LH-62 "Vamo" firmware: top-level entry points. Everything is built by CMake;
# this file only strings the steps together.
#
#   make run      install what is missing, build, boot the virtual device
#   make test     install what is missing, build both trees, run every test
#   make host     host build (build/host), installed into build/host/rootfs
#                 (a fresh tree swapped in: running virtual devices keep theirs)
#   make mipsel   target build (build/mipsel), installed into build/mipsel/rootfs
#   make dtb      the board's device tree blob, build/image/lh-62.dtb
#   make image    the program file build/image/lh62.elf [KERNEL=raw kernel image]
#   make boot     the emulator image build/image/lh62-qemu.elf, booted in qemu
#   make emu      the emulated board: a real kernel with the emulation tree
#   make bench    benchmarks (bench/)

HOST_BUILD   ?= build/host
MIPSEL_BUILD ?= build/mipsel
JOBS         ?= $(shell nproc)
CMAKE_ARGS   ?=
# KERNEL=FILE: a raw platform kernel image for `make image`; without it the
# image carries our stand-in kernel.
KERNEL       ?=

host_abs   = $(abspath $(HOST_BUILD))
mipsel_abs = $(abspath $(MIPSEL_BUILD))

.PHONY: all deps host mipsel test run dtb image boot emu emu-files bench clean

all: host

deps:
	@scripts/install-deps

host: deps
	cmake -S . -B $(HOST_BUILD) -DCMAKE_INSTALL_PREFIX=/ \
		-DVAMO_MIPSEL_ROOTFS=$(mipsel_abs)/rootfs \
		-DKERNEL=$(if $(KERNEL),$(abspath $(KERNEL))) $(CMAKE_ARGS)
	cmake --build $(HOST_BUILD) -j$(JOBS)
	rm -rf $(host_abs)/rootfs.new
	DESTDIR=$(host_abs)/rootfs.new cmake --install $(HOST_BUILD) >/dev/null
	tools/vdev swap-tree $(host_abs)/rootfs.new $(host_abs)/rootfs

mipsel: deps
	cmake -S . -B $(MIPSEL_BUILD) -DCMAKE_INSTALL_PREFIX=/ \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mipsel-linux-gnu.cmake) \
		-DCMAKE_BUILD_TYPE=MinSizeRel $(CMAKE_ARGS)
	cmake --build $(MIPSEL_BUILD) -j$(JOBS)
	rm -rf $(mipsel_abs)/rootfs
	DESTDIR=$(mipsel_abs)/rootfs cmake --install $(MIPSEL_BUILD) >/dev/null

test: host mipsel
	cd $(HOST_BUILD) && ctest -j$(JOBS) --output-on-failure --timeout 900

run: deps
	@board/base-files/dev-password $(host_abs)/dev-settings.local settings.local
	$(MAKE) host
	tools/vdev run

dtb: host
	cmake --build $(HOST_BUILD) --target dtb

image: host mipsel
	cmake --build $(HOST_BUILD) --target image

boot: host mipsel
	cmake --build $(HOST_BUILD) --target boot

# make runs the boot itself, so that a SIGTERM to make reaches it
emu: emu-files
	$(HOST_BUILD)/tools/emu/emu-run

emu-files: host mipsel
	cmake --build $(HOST_BUILD) --target emu-files

bench: host
	cmake --build $(HOST_BUILD) --target bench

clean:
	rm -rf build
