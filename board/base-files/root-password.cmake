# vamo_root_password_field(OUT SOURCE SETTINGS PRIVDIR)
# root's password field in /etc/shadow from the provisioning setting, first
# found of: VAMO_ROOT_PASSWORD (hashed here with a fresh salt),
# VAMO_ROOT_PASSWORD_HASH (a ready MD5-crypt string), then the same keys as
# lines of the SETTINGS file, where the hash wins. A build keeps only the
# hash of a password in its cache, so a password given again always
# replaces the hash of an earlier one. None given: "*", a locked account,
# since the image carries no built-in password. SOURCE names where the
# value came from (empty when locked). A malformed hash stops the
# configuration.
function(vamo_root_password_field out source settings privdir)
  string(REPEAT "[./0-9A-Za-z]" 8 _c8)
  string(REPEAT "[./0-9A-Za-z]" 22 _c22)
  set(_hash "")
  set(_plain "")
  set(_from "")
  if(NOT "${VAMO_ROOT_PASSWORD}" STREQUAL "")
    set(_plain "${VAMO_ROOT_PASSWORD}")
    set(_from "VAMO_ROOT_PASSWORD")
  elseif(NOT "${VAMO_ROOT_PASSWORD_HASH}" STREQUAL "")
    set(_hash "${VAMO_ROOT_PASSWORD_HASH}")
    set(_from "VAMO_ROOT_PASSWORD_HASH")
  elseif(EXISTS ${settings})
    file(STRINGS ${settings} _lines REGEX "^VAMO_ROOT_PASSWORD(_HASH)?=")
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "^VAMO_ROOT_PASSWORD_HASH=(.+)$")
        set(_hash "${CMAKE_MATCH_1}")
      elseif(_line MATCHES "^VAMO_ROOT_PASSWORD=(.+)$")
        set(_plain "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(NOT _hash STREQUAL "" OR NOT _plain STREQUAL "")
      get_filename_component(_from ${settings} NAME)
    endif()
    if(NOT _hash STREQUAL "")
      set(_plain "")
    endif()
  endif()

  if(NOT _plain STREQUAL "")
    find_program(VAMO_OPENSSL openssl)
    if(NOT VAMO_OPENSSL)
      message(FATAL_ERROR "${_from}: openssl is needed to hash the root password")
    endif()
    # The password reaches openssl on its standard input, from a file in a
    # directory only the builder can enter, never on a command line.
    file(MAKE_DIRECTORY ${privdir})
    file(CHMOD ${privdir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    string(RANDOM LENGTH 8
      ALPHABET "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" _salt)
    file(WRITE ${privdir}/password "${_plain}\n")
    execute_process(COMMAND ${VAMO_OPENSSL} passwd -1 -salt ${_salt} -stdin
      INPUT_FILE ${privdir}/password
      OUTPUT_VARIABLE _hash OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc)
    file(REMOVE ${privdir}/password)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${_from}: openssl could not hash the root password")
    endif()
  endif()

  if(_hash STREQUAL "")
    set(${out} "*" PARENT_SCOPE)
  elseif(_hash MATCHES "^\\$1\\$${_c8}\\$${_c22}$")
    set(${out} "${_hash}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${_from}: the root password hash is not an MD5-crypt "
      "string (\$1\$, 8 salt characters, \$, 22 hash characters)")
  endif()
  set(${source} "${_from}" PARENT_SCOPE)
endfunction()

# cmake -DSETTINGS=file -DPRIVDIR=dir [-DVAMO_ROOT_PASSWORD...] -P root-password.cmake
# prints the field, for checking the rules without a build tree.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vamo_root_password_field(_field _source "${SETTINGS}" "${PRIVDIR}")
  message(STATUS "${_field}")
endif()
