# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DTARGETS=a;b -P win32-programs.cmake:
# builds TARGETS in the Windows build tree BINARY_DIR, configuring it with
# the win32 preset first when it is not configured yet. Once they are up to
# date this does nothing, so the Linux tree's Wine tests share the Windows
# build's programs instead of building their own.
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --preset win32 -B ${BINARY_DIR}
    WORKING_DIRECTORY ${SOURCE_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${TARGETS}
  COMMAND_ERROR_IS_FATAL ANY)
