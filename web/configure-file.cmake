# cmake -DIN=... -DOUT=... -DVAMO_DEFAULT_HOST=... -P configure-file.cmake:
# a build-time file's @NAME@ settings filled in.
configure_file(${IN} ${OUT} @ONLY)
