# Freestanding MIPS32r2 little-endian programs inside the host build: the
# boot stage and the test kernel are compiled and linked by custom commands
# with Debian's mipsel-linux-gnu toolchain (the host build's own compilers
# stay the host's).
include_guard(GLOBAL)

find_program(VAMO_MIPS_CC mipsel-linux-gnu-gcc)
find_program(VAMO_MIPS_CXX mipsel-linux-gnu-g++)
find_program(VAMO_MIPS_LD mipsel-linux-gnu-ld)
find_program(VAMO_MIPS_AR mipsel-linux-gnu-ar)
find_program(VAMO_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(VAMO_MIPS_SIZE mipsel-linux-gnu-size)
if(VAMO_MIPS_CC AND VAMO_MIPS_CXX AND VAMO_MIPS_LD AND VAMO_MIPS_AR AND VAMO_MIPS_OBJCOPY)
  set(VAMO_MIPS_FOUND ON CACHE INTERNAL "")
else()
  set(VAMO_MIPS_FOUND OFF CACHE INTERNAL "")
  message(STATUS "mipsel-linux-gnu toolchain not found: no boot stage, no test kernel")
endif()

# Ordinary mipsel programs around the boot stage's objects, run under
# qemu-user: Debian's mipsel liblzma (scripts/install-deps unpacks it) and
# its header, which is the same for every architecture (the cross compiler
# looks there only after its own headers).
find_program(VAMO_QEMU_MIPSEL qemu-mipsel)
find_file(VAMO_MIPSEL_LIBLZMA liblzma.so.5
  PATHS /usr/lib/mipsel-linux-gnu /lib/mipsel-linux-gnu
        /opt/vamo-mipsel/usr/lib/mipsel-linux-gnu /opt/vamo-mipsel/lib/mipsel-linux-gnu
  NO_DEFAULT_PATH)
find_path(VAMO_MIPSEL_LZMA_INCLUDE lzma.h PATHS /opt/vamo-mipsel/usr/include /usr/include
  NO_DEFAULT_PATH)
if(VAMO_MIPS_FOUND AND VAMO_QEMU_MIPSEL AND VAMO_MIPSEL_LIBLZMA AND VAMO_MIPSEL_LZMA_INCLUDE)
  # Compiling such a program, linking it (without PIE: the boot stage's
  # objects are position-dependent) with liblzma, and running it.
  get_filename_component(_liblzma_dir ${VAMO_MIPSEL_LIBLZMA} DIRECTORY)
  set(VAMO_MIPSEL_PROGRAM_CXX ${VAMO_MIPS_CXX} -std=c++20 -O2 -idirafter ${VAMO_MIPSEL_LZMA_INCLUDE}
      CACHE INTERNAL "")
  set(VAMO_MIPSEL_PROGRAM_LINK ${VAMO_MIPS_CXX} -no-pie CACHE INTERNAL "")
  set(VAMO_MIPSEL_PROGRAM_LIBS ${VAMO_MIPSEL_LIBLZMA} -Wl,-rpath,${_liblzma_dir} CACHE INTERNAL "")
  set(VAMO_MIPSEL_PROGRAM_RUN ${VAMO_QEMU_MIPSEL} -L /usr/mipsel-linux-gnu CACHE INTERNAL "")
  set(VAMO_MIPSEL_PROGRAMS ON CACHE INTERNAL "")
else()
  set(VAMO_MIPSEL_PROGRAMS OFF CACHE INTERNAL "")
endif()

# No library, no start files, no exceptions or RTTI, absolute addressing
# (no GOT, no small-data register), and no calls the compiler would make
# on its own (memcpy/memset for recognised loops, unwind tables). Built for
# size: no division-by-zero traps (the only divisor is a conversion's base,
# never 0), no shrink-wrapping, which duplicated the range decoder's bit
# routine, and no CSE across jumps, which kept needless copies of the range
# decoder's pointer in its bit routines. Assembly sources take the same
# flags (the linker warns about mixing abicalls or float ABIs otherwise).
set(VAMO_MIPS_FLAGS
  -EL -march=mips32r2 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0
  -ffreestanding -nostdlib -fno-builtin -fno-tree-loop-distribute-patterns
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -mno-check-zero-division -fno-shrink-wrap -fno-cse-follow-jumps
  -ffunction-sections -fdata-sections -Os -Wall -Wextra CACHE INTERNAL "")
set(VAMO_MIPS_CXXFLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit CACHE INTERNAL "")

# vamo_mips_library(<name> OUTPUT_VAR <var> SOURCES src... [DEFINES d...]
#                   [INCLUDES dir...] [DEPENDS file...])
# Compiles each source (.S, .c, .cc) and archives them into
# ${CMAKE_CURRENT_BINARY_DIR}/lib<name>.a; the archive's path goes to <var>.
# A custom target <name> builds it.
function(vamo_mips_library name)
  cmake_parse_arguments(M "" "OUTPUT_VAR" "SOURCES;DEFINES;INCLUDES;DEPENDS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  set(_defs)
  foreach(_d ${M_DEFINES})
    list(APPEND _defs -D${_d})
  endforeach()
  set(_incs)
  foreach(_i ${M_INCLUDES})
    list(APPEND _incs -I${_i})
  endforeach()
  set(_objs)
  foreach(_src ${M_SOURCES})
    get_filename_component(_abs ${_src} ABSOLUTE)
    get_filename_component(_base ${_src} NAME)
    set(_obj ${_dir}/${_base}.o)
    if(_abs MATCHES "\\.cc$")
      set(_cc ${VAMO_MIPS_CXX})
      set(_lang ${VAMO_MIPS_CXXFLAGS})
    else()
      set(_cc ${VAMO_MIPS_CC})
      set(_lang)
    endif()
    add_custom_command(OUTPUT ${_obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${_cc} ${VAMO_MIPS_FLAGS} ${_lang} ${_defs} ${_incs}
              -MD -MF ${_obj}.d -c ${_abs} -o ${_obj}
      DEPENDS ${_abs} ${M_DEPENDS}
      DEPFILE ${_obj}.d
      COMMENT "mipsel ${name}: ${_base}"
      VERBATIM)
    list(APPEND _objs ${_obj})
  endforeach()
  set(_lib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.a)
  add_custom_command(OUTPUT ${_lib}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_lib}
    COMMAND ${VAMO_MIPS_AR} rcs ${_lib} ${_objs}
    DEPENDS ${_objs}
    COMMENT "mipsel ${name}: lib${name}.a"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${_lib})
  set(${M_OUTPUT_VAR} ${_lib} PARENT_SCOPE)
endfunction()

# vamo_mips_link(<output.elf> SCRIPT <ld> INPUTS obj/lib... [BINARY <out.bin>]
#                [DEPENDS ...])
# Links with the given script (--gc-sections keeps what the entry reaches)
# and, with BINARY, extracts the loadable bytes.
function(vamo_mips_link elf)
  cmake_parse_arguments(M "" "SCRIPT;BINARY;MAP" "INPUTS;DEPENDS" ${ARGN})
  set(_outputs ${elf})
  set(_bin_cmd)
  if(M_BINARY)
    list(APPEND _outputs ${M_BINARY})
    set(_bin_cmd COMMAND ${VAMO_MIPS_OBJCOPY} -O binary ${elf} ${M_BINARY})
  endif()
  add_custom_command(OUTPUT ${_outputs}
    COMMAND ${VAMO_MIPS_LD} -EL -nostdlib --gc-sections --no-warn-rwx-segments
            -T ${M_SCRIPT} -Map ${elf}.map -o ${elf} --start-group ${M_INPUTS} --end-group
    ${_bin_cmd}
    DEPENDS ${M_SCRIPT} ${M_INPUTS} ${M_DEPENDS}
    COMMENT "mipsel link ${elf}"
    VERBATIM)
endfunction()
