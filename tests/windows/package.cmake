# Makes the Windows zip from the build (cpack), checks that it holds exactly what a player needs
# and unpacks it into <build>/unpacked, where the Wine tests start the program.
#   cmake -DCPACK=<cpack> -DBUILD_DIR=<build> -DPACKAGE=corvelle-<version>-win64 -P package.cmake
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND ${CPACK} -G ZIP WORKING_DIRECTORY ${BUILD_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
set(zip ${BUILD_DIR}/${PACKAGE}.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "no ${zip}:\n${output}")
endif()

set(unpacked ${BUILD_DIR}/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unpacked})
file(GLOB_RECURSE files RELATIVE ${unpacked} ${unpacked}/*)
list(SORT files)
set(expected
  ${PACKAGE}/LICENSE.txt
  ${PACKAGE}/README.txt
  ${PACKAGE}/corvelle.exe
  ${PACKAGE}/licenses/expat.txt
  ${PACKAGE}/licenses/portmidi.txt
  ${PACKAGE}/licenses/wxwidgets.txt
  ${PACKAGE}/portmidi.dll)
if(NOT files STREQUAL expected)
  string(REPLACE ";" "\n  " files "${files}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "${zip} holds\n  ${files}\ninstead of\n  ${expected}")
endif()
file(SIZE ${zip} size)
message(STATUS "${zip}: ${size} bytes")
