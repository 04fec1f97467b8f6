# The product as a user gets it: a stripped program with its debug
# information in a file beside it.
# Included by the top-level CMakeLists.txt once the product-batch target
# exists.

# Without -fno-ident every object leaves the compiler's banner in the
# image: 34 copies in the Windows program's .rdata, a 512-byte block of the
# file, which the debug link's section needs to stay within 16 KiB.
target_compile_options(product_options INTERFACE -fno-ident)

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
