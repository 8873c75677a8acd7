# Builds the Debian package of this build tree into OUT and unpacks it into ROOT, both emptied
# first: the fixture of the package tests.
#   cmake -DCPACK=... -DCONFIG=<build>/CPackConfig.cmake -DOUT=... -DROOT=... -P build_package.cmake
file(REMOVE_RECURSE ${OUT} ${ROOT})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result})")
endif()
file(GLOB packages ${OUT}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${OUT}, found: ${packages}")
endif()
execute_process(COMMAND dpkg-deb -x ${packages} ${ROOT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed (${result})")
endif()
