# The program's two files, read from batch/file_names.h, where the program
# takes them from: PRODUCT_DATA_PATH and PRODUCT_RESULTS_PATH as Windows
# spells them (G:\Folder\name), PRODUCT_FOLDER, PRODUCT_DATA_NAME and
# PRODUCT_RESULTS_NAME.
file(STRINGS ${PROJECT_SOURCE_DIR}/batch/file_names.h product_file_lines
  REGEX "FilePath\\[\\] = \"")
foreach(line IN LISTS product_file_lines)
  string(REGEX MATCH "([A-Za-z]+)FilePath\\[\\] = \"([^\"]+)\"" _ "${line}")
  string(TOUPPER "${CMAKE_MATCH_1}" which)
  # The C++ text doubles each backslash.
  string(REPLACE "\\\\" "\\" path "${CMAKE_MATCH_2}")
  set(PRODUCT_${which}_PATH "${path}")
  string(REGEX REPLACE "^.*\\\\" "" PRODUCT_${which}_NAME "${path}")
  string(REGEX REPLACE "^[A-Za-z]:\\\\(.*)\\\\[^\\\\]*$" "\\1" PRODUCT_FOLDER "${path}")
endforeach()
if(NOT PRODUCT_DATA_NAME OR NOT PRODUCT_RESULTS_NAME OR NOT PRODUCT_FOLDER)
  message(FATAL_ERROR "batch/file_names.h names no data and results file")
endif()
