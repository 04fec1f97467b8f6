# The product as a user gets it: a stripped program with its debug
# information in a file beside it, the same bytes from any build folder, and
# (in the Windows build) the zips that `cpack --preset win32` makes.
# Included by the top-level CMakeLists.txt once the product-batch target
# exists.

# Without -fno-ident every object leaves the compiler's banner in the
# image: 34 copies in the Windows program's .rdata, a 512-byte block of the
# file, which the debug link's section needs to stay within 16 KiB.
target_compile_options(product_options INTERFACE -fno-ident)

# Code is not padded to 16-byte boundaries in the Windows program: its time
# goes to system calls, and the padding (about 650 bytes of .text) would
# take the program past 16 KiB.
if(WIN32)
  target_compile_options(product_options INTERFACE
    -falign-functions=1 -falign-jumps=1 -falign-loops=1)
endif()

# No folder of the build machine in what the compiler writes: source names
# become relative to the source folder and the compile folder becomes ".",
# in the debug information and in file-name macros alike. The later map
# wins, so a build folder inside the source folder still becomes ".". The
# debug link holds the debug file's checksum, so the program is the same
# only when its debug file is too.
target_compile_options(product_options INTERFACE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

# ship_stripped(TARGET): after every link of TARGET, its debug information
# goes into TARGET_FILE.debug beside it, the program is stripped, and a
# link to the debug file (its name and checksum) is added, which addr2line
# and debuggers follow. SOURCE_DATE_EPOCH=0: objcopy and strip otherwise
# stamp a Windows image with the time of day, which the linker was told not
# to do (--no-insert-timestamp).
function(ship_stripped target)
  set(program $<TARGET_FILE:${target}>)
  set(tool ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${tool} ${CMAKE_OBJCOPY} --only-keep-debug ${program} ${program}.debug
    COMMAND ${tool} ${CMAKE_STRIP} --strip-all ${program}
    COMMAND ${tool} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${program}.debug ${program}
    COMMENT "Moving the debug information of ${target} into its .debug file"
    VERBATIM)
endfunction()

ship_stripped(product-batch)

if(NOT WIN32)
  return()
endif()

# The package: the user's zip holds the program, a README.txt for Windows
# and the sample data; the debug file goes into a zip of its own. Both put
# their files into one folder of the same name, so unpacking both in one
# place leaves the debug file beside the program, where debuggers look.
set(package_folder product-batch-${PROJECT_VERSION}-win32)

configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in
  ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)

install(TARGETS product-batch RUNTIME DESTINATION ${package_folder} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt
  DESTINATION ${package_folder} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/sample/${PRODUCT_FOLDER}/${PRODUCT_DATA_NAME}
  DESTINATION ${package_folder}/${PRODUCT_FOLDER} COMPONENT program)
install(FILES $<TARGET_FILE:product-batch>.debug
  DESTINATION ${package_folder} COMPONENT debug)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME product-batch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${package_folder})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program debug)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${package_folder})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${package_folder}-debug)
include(CPack)
