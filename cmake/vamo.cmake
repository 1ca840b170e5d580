# Helpers shared by every part of the tree.

find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)

if(NOT VAMO_TARGET)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Debian's pytest, run by Debian's python (not whatever python3 is first on PATH).
  find_program(VAMO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
endif()

# vamo_subdirs(a b c): add the subdirectories that exist yet.
macro(vamo_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()

# vamo_gtest(name src... LIBS lib...): a GoogleTest binary whose cases CTest runs.
function(vamo_gtest name)
  if(VAMO_TARGET)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()

# vamo_pytest(name path [TIMEOUT s] [LABELS l...]): a pytest suite, run against
# the installed root file system tree. The suite finds its way with
#   VAMO_SOURCE  the source tree
#   VAMO_BUILD   this build directory
#   VAMO_ROOTFS  the installed tree (build/host/rootfs)
function(vamo_pytest name path)
  if(VAMO_TARGET)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${name}
    COMMAND ${VAMO_PYTHON} -m pytest -q -p no:cacheprovider ${path}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "VAMO_SOURCE=${CMAKE_SOURCE_DIR};VAMO_BUILD=${CMAKE_BINARY_DIR};VAMO_ROOTFS=${VAMO_ROOTFS};VAMO_MIPSEL_ROOTFS=${VAMO_MIPSEL_ROOTFS};PYTHONDONTWRITEBYTECODE=1")
endfunction()

# vamo_bench(name COMMAND ...): a benchmark run by `make bench` (target `bench`).
if(NOT TARGET bench)
  add_custom_target(bench)
endif()
function(vamo_bench name)
  add_custom_target(bench-${name} ${ARGN} USES_TERMINAL)
  add_dependencies(bench bench-${name})
endfunction()

# vamo_fuzz(name SOURCES src... [FLAGS flag...] [DEPENDS file...] [SEEDS dir...]
#           [RUNS n] [MAX_LEN n]): a libFuzzer target with AddressSanitizer and
# UBSan. libFuzzer needs clang, so clang++ builds it beside the host build's
# own compiler; CTest runs it for a bounded number of inputs. New inputs go to
# a corpus in the build tree; the seed directories are only read.
function(vamo_fuzz name)
  if(VAMO_TARGET)
    return()
  endif()
  cmake_parse_arguments(F "" "RUNS;MAX_LEN" "SOURCES;FLAGS;DEPENDS;SEEDS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  find_program(VAMO_CLANGXX NAMES clang++ clang++-14 REQUIRED)
  set(sources)
  foreach(s ${F_SOURCES})
    get_filename_component(s ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${s})
  endforeach()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${VAMO_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${sources} ${F_FLAGS} -o ${bin}
    DEPENDS ${sources} ${F_DEPENDS}
    COMMENT "Building the fuzz target ${name} with clang++"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${name} ALL DEPENDS ${bin})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${bin} -runs=${F_RUNS} -max_len=${F_MAX_LEN} -seed=1 ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
