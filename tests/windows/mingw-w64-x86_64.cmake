# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix)
# and runs the resulting programs under Wine (packages wine, wine64). The whole program, against
# the libraries that scripts/windows-libs.sh builds (scripts/windows-package.sh does all of it):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=tests/windows/mingw-w64-x86_64.cmake \
#         -DCORVELLE_WINDOWS_LIBS=<the folder windows-libs.sh prints>
# or only the toolkit-free core and its tests, which need no library:
#   cmake -S . -B build/windows -DCORVELLE_CORE_ONLY=ON \
#         -DCMAKE_TOOLCHAIN_FILE=tests/windows/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_corvelle_triplet x86_64-w64-mingw32)
# The posix thread model: GCC 12's win32 one has no std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER ${_corvelle_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_corvelle_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_corvelle_triplet}-windres)

# Headers and libraries only from the mingw-w64 sysroot and the folder of Windows libraries;
# programs (wine, windres, wx-config) from the host.
set(CORVELLE_WINDOWS_LIBS "" CACHE PATH "Prefix of the Windows libraries (scripts/windows-libs.sh)")
set(CMAKE_FIND_ROOT_PATH /usr/${_corvelle_triplet} ${CORVELLE_WINDOWS_LIBS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVELLE_WINDOWS_LIBS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained .exe and .dll files: no libgcc, libstdc++ or winpthread DLLs to ship or to hand
# to Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# add_test() runs target programs through this, so CTest starts them with Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
