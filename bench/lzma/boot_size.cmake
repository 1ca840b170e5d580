# Prints the boot stage's size: the boot image without a kernel stream is
# exactly its code and messages, which must stay within 5660 bytes.
file(SIZE ${BIN} _bytes)
execute_process(COMMAND ${SIZE} -A ${ELF} OUTPUT_VARIABLE _sections)
string(REGEX MATCH "\\.text +([0-9]+)" _ ${_sections})
set(_code ${CMAKE_MATCH_1})
string(REGEX MATCH "\\.rodata +([0-9]+)" _ ${_sections})
set(_msgs ${CMAKE_MATCH_1})
set(_limit 5660)
math(EXPR _hex "${_bytes}" OUTPUT_FORMAT HEXADECIMAL)
message("boot stage (${VARIANT}): ${_bytes} bytes (${_hex}) = code ${_code} + messages ${_msgs}; at most ${_limit}")
if(_bytes GREATER _limit)
  message(FATAL_ERROR "boot stage (${VARIANT}): ${_bytes} bytes, over the ${_limit}-byte limit")
endif()
