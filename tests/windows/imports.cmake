# Fails unless the exe imports only from Windows' own DLLs and from PortMidi's DLL, which ships
# beside it: no C++ or threads runtime, no wxWidgets or expat DLL a player would lack.
#   cmake -DOBJDUMP=<objdump> -DEXE=<corvelle.exe> -P imports.cmake
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} RESULT_VARIABLE result OUTPUT_VARIABLE dump)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(windows_dlls
  advapi32.dll comctl32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll
  oleacc.dll oleaut32.dll rpcrt4.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll
  winmm.dll winspool.drv ws2_32.dll)
set(imports "")
set(foreign "")
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND imports ${dll})
  if(NOT dll IN_LIST windows_dlls AND NOT dll STREQUAL "portmidi.dll")
    list(APPEND foreign ${dll})
  endif()
endforeach()
string(REPLACE ";" " " shown "${imports}")
message(STATUS "corvelle.exe imports: ${shown}")
if(foreign)
  message(FATAL_ERROR "corvelle.exe imports DLLs that are not Windows' own: ${foreign}")
endif()
if(NOT "portmidi.dll" IN_LIST imports)
  message(FATAL_ERROR "corvelle.exe does not import portmidi.dll, which the package ships")
endif()
