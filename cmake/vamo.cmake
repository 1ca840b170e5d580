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
