# vamo_root_password_field(OUT SOURCE PRIVDIR FILE...)
# root's password field in /etc/shadow from the provisioning settings:
# VAMO_ROOT_PASSWORD (hashed here) or VAMO_ROOT_PASSWORD_HASH (a ready
# MD5-crypt string), given to this configure run, or the same keys as lines
# of the settings FILEs (within one file the hash wins).
#
# The newest given setting wins: a value given to this run, or a file whose
# setting changed since the run before, replaces whatever was in use; when
# several are new at once, the command line comes first, then the FILEs in
# their order. PRIVDIR/root-password.state remembers, between runs, the
# hash of a command-line setting and what each file held, as MD5-crypt
# strings only: a password never stays in the build tree. A file's password
# is hashed with a salt made once per tree, so its hash stays the same from
# run to run; a command-line password gets a fresh salt each time it is
# given.
#
# None given: "*", a locked account, since the image carries no built-in
# password. SOURCE says where the value in use came from (empty when
# locked). A malformed hash stops the configuration.

set(_vamo_salt_chars "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")

# The MD5-crypt field of a password or of a ready hash, checked.
function(_vamo_root_field out password hash salt privdir from)
  string(REPEAT "[./0-9A-Za-z]" 8 _c8)
  string(REPEAT "[./0-9A-Za-z]" 22 _c22)
  if(NOT password STREQUAL "")
    find_program(VAMO_OPENSSL openssl)
    if(NOT VAMO_OPENSSL)
      message(FATAL_ERROR "${from}: openssl is needed to hash the root password")
    endif()
    # The password reaches openssl on its standard input, from a file in a
    # directory only the builder can enter, never on a command line.
    file(WRITE ${privdir}/password "${password}\n")
    execute_process(COMMAND ${VAMO_OPENSSL} passwd -1 -salt ${salt} -stdin
      INPUT_FILE ${privdir}/password
      OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc)
    file(REMOVE ${privdir}/password)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${from}: openssl could not hash the root password")
    endif()
  endif()
  if(NOT hash STREQUAL "" AND NOT hash MATCHES "^\\$1\\$${_c8}\\$${_c22}$")
    message(FATAL_ERROR "${from}: the root password hash is not an MD5-crypt "
      "string (\$1\$, 8 salt characters, \$, 22 hash characters)")
  endif()
  set(${out} "${hash}" PARENT_SCOPE)
endfunction()

function(vamo_root_password_field out source privdir)
  file(MAKE_DIRECTORY ${privdir})
  file(CHMOD ${privdir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(_state ${privdir}/root-password.state)
  set(_st_run 0)
  set(_st_salt "")
  set(_st_given "")
  set(_st_given_from "")
  set(_st_given_run 0)
  include(${_state} OPTIONAL)
  math(EXPR _run "${_st_run} + 1")
  if(_st_salt STREQUAL "")
    string(RANDOM LENGTH 8 ALPHABET "${_vamo_salt_chars}" _st_salt)
  endif()

  if(NOT "${VAMO_ROOT_PASSWORD}" STREQUAL "")
    string(RANDOM LENGTH 8 ALPHABET "${_vamo_salt_chars}" _salt)
    _vamo_root_field(_st_given "${VAMO_ROOT_PASSWORD}" "" ${_salt} ${privdir}
      VAMO_ROOT_PASSWORD)
    set(_st_given_from VAMO_ROOT_PASSWORD)
    set(_st_given_run ${_run})
  elseif(NOT "${VAMO_ROOT_PASSWORD_HASH}" STREQUAL "")
    _vamo_root_field(_st_given "" "${VAMO_ROOT_PASSWORD_HASH}" "" ${privdir}
      VAMO_ROOT_PASSWORD_HASH)
    set(_st_given_from VAMO_ROOT_PASSWORD_HASH)
    set(_st_given_run ${_run})
  endif()
  set(_best "${_st_given}")
  set(_best_run -1)
  if(NOT _st_given STREQUAL "")
    set(_best_run ${_st_given_run})
    if(_st_given_run EQUAL _run)
      set(_from "${_st_given_from}")
    else()
      set(_from "${_st_given_from}, given to an earlier configure run of this tree")
    endif()
  endif()

  set(_seen "")
  foreach(_file IN LISTS ARGN)
    set(_plain "")
    set(_hash "")
    if(EXISTS ${_file})
      file(STRINGS ${_file} _lines REGEX "^VAMO_ROOT_PASSWORD(_HASH)?=")
      foreach(_line IN LISTS _lines)
        if(_line MATCHES "^VAMO_ROOT_PASSWORD_HASH=(.+)$")
          set(_hash "${CMAKE_MATCH_1}")
        elseif(_line MATCHES "^VAMO_ROOT_PASSWORD=(.+)$")
          set(_plain "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endif()
    if(NOT _hash STREQUAL "")
      set(_plain "")
    endif()
    _vamo_root_field(_field "${_plain}" "${_hash}" ${_st_salt} ${privdir} ${_file})
    string(MAKE_C_IDENTIFIER "${_file}" _id)
    if(NOT "${_field}" STREQUAL "${_st_seen_${_id}}")
      set(_st_seen_${_id} "${_field}")
      set(_st_seen_${_id}_run ${_run})
    endif()
    string(APPEND _seen "set(_st_seen_${_id} [[${_field}]])\n"
      "set(_st_seen_${_id}_run ${_st_seen_${_id}_run})\n")
    if(NOT _field STREQUAL "" AND _st_seen_${_id}_run GREATER _best_run)
      set(_best "${_field}")
      set(_best_run ${_st_seen_${_id}_run})
      set(_from "${_file}")
    endif()
  endforeach()
  # A newer file setting replaces a command-line one for good: taking the
  # line out of the file later does not bring the older one back.
  if(NOT _st_given STREQUAL "" AND _best_run GREATER _st_given_run)
    set(_st_given "")
    set(_st_given_from "")
  endif()

  file(WRITE ${_state}
    "set(_st_run ${_run})\n"
    "set(_st_salt [[${_st_salt}]])\n"
    "set(_st_given [[${_st_given}]])\n"
    "set(_st_given_from [[${_st_given_from}]])\n"
    "set(_st_given_run ${_st_given_run})\n"
    "${_seen}")
  if(_best STREQUAL "")
    set(${out} "*" PARENT_SCOPE)
    set(${source} "" PARENT_SCOPE)
  else()
    set(${out} "${_best}" PARENT_SCOPE)
    set(${source} "${_from}" PARENT_SCOPE)
  endif()
endfunction()

# cmake -DPRIVDIR=dir [-DSETTINGS=file] [-DDEV_SETTINGS=file]
#       [-DVAMO_ROOT_PASSWORD...] -P root-password.cmake
# prints the field, then where it came from: one configure run, for checking
# the rules without a build tree.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vamo_root_password_field(_field _source "${PRIVDIR}" ${SETTINGS} ${DEV_SETTINGS})
  message(STATUS "${_field}")
  message(STATUS "${_source}")
endif()
