# The Windows package, corvelle-<version>-win64.zip: corvelle.exe with PortMidi's DLL beside it,
# the licence, a README for players and the licences of the libraries built into the program.
# wxWidgets, expat and the C++ and thread runtimes are linked statically, so nothing else is
# needed. Made by `cpack` in the build folder (scripts/windows-package.sh does it all).

install(TARGETS corvelle RUNTIME DESTINATION .)

# The program imports PortMidi from portmidi.dll; it comes from the same folder as the import
# library the program was linked with.
get_filename_component(_corvelle_portmidi_lib_dir ${PORTMIDI_LIBRARY} DIRECTORY)
find_file(CORVELLE_PORTMIDI_DLL portmidi.dll
  HINTS ${_corvelle_portmidi_lib_dir}/../bin ${_corvelle_portmidi_lib_dir}
  NO_DEFAULT_PATH REQUIRED)
install(FILES ${CORVELLE_PORTMIDI_DLL} DESTINATION .)

# Text files for Notepad: Windows line ends and a .txt name, so they open with a double click.
function(corvelle_windows_text source name)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(target ${CMAKE_CURRENT_BINARY_DIR}/package-text/${name})
  file(WRITE ${target} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(folder ${name} DIRECTORY)
  install(FILES ${target} DESTINATION ./${folder})
endfunction()

corvelle_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
corvelle_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt README.txt)
get_filename_component(_corvelle_libs_prefix ${_corvelle_portmidi_lib_dir} DIRECTORY)
foreach(library portmidi expat wxwidgets)
  set(licence ${_corvelle_libs_prefix}/share/licenses/${library}.txt)
  if(EXISTS ${licence})
    corvelle_windows_text(${licence} licenses/${library}.txt)
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME corvelle)
set(CPACK_PACKAGE_VENDOR Corvelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME corvelle-${PROJECT_VERSION}-win64)
# Everything in one folder of the zip's own name, so unpacking it scatters nothing.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The setup program, corvelle-<version>-setup.exe, beside the zip: the same files, installed
# with Debian's NSIS from packaging/windows/corvelle.nsi (`cmake --build <build> --target setup`;
# scripts/windows-package.sh makes it). Not part of the default build, as the zip is not.
find_program(CORVELLE_MAKENSIS makensis)
if(CORVELLE_MAKENSIS)
  set(CORVELLE_SETUP_STAGE ${CMAKE_CURRENT_BINARY_DIR}/setup-stage)
  set(CORVELLE_SETUP_EXE ${CMAKE_CURRENT_BINARY_DIR}/corvelle-${PROJECT_VERSION}-setup.exe)
  add_custom_target(setup
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CORVELLE_SETUP_STAGE}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${CORVELLE_SETUP_STAGE} --strip
    COMMAND ${CORVELLE_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION}
            -DVERSION_QUAD=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0
            -DSTAGE=${CORVELLE_SETUP_STAGE} -DICON=${PROJECT_SOURCE_DIR}/resources/corvelle.ico
            -DOUTFILE=${CORVELLE_SETUP_EXE} ${PROJECT_SOURCE_DIR}/packaging/windows/corvelle.nsi
    DEPENDS corvelle
    BYPRODUCTS ${CORVELLE_SETUP_EXE}
    COMMENT "Making corvelle-${PROJECT_VERSION}-setup.exe"
    VERBATIM)
endif()
