# The browser build (Emscripten). Its C++ library is older than the system's, so the engine gets a
# folder of compat headers, and the header-only libraries it needs are copied from the system into
# a folder of their own: the browser build must never see the system's whole include folder.
set(VELMO_PLATFORM Web)
# libcrypto does not exist for the browser: Engine/Platform/Web/Crypto.cpp stands in.
# Nor can the browser load code from bytes: Engine/Platform/Web/ModuleImage.cpp refuses every image.
# The browser trusts its own certificates: Engine/Platform/Web/ExtraCaCertificates.cpp takes none.
set(VELMO_REPLACED_SOURCES Engine/Util/Crypto.cpp Engine/Code/Internal/ModuleImage.cpp
    Engine/Net/Internal/ExtraCaCertificates.cpp)

set(VELMO_WEB_HEADERS ${Velmo_BINARY_DIR}/host-headers)
function(velmo_host_header_dir var probe)
  find_path(${var} ${probe} PATHS /usr/include ${ARGN} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "web build: header ${probe} not found; run scripts/setup.sh")
  endif()
  get_filename_component(top ${probe} DIRECTORY)
  file(COPY ${${var}}/${top} DESTINATION ${VELMO_WEB_HEADERS})
endfunction()
file(GLOB _dragonbox_dirs /usr/include/dragonbox-*)
velmo_host_header_dir(VELMO_NLOHMANN_DIR nlohmann/json.hpp)
velmo_host_header_dir(VELMO_FASTFLOAT_DIR fast_float/fast_float.h)
velmo_host_header_dir(VELMO_DRAGONBOX_DIR dragonbox/dragonbox.h ${_dragonbox_dirs})

include_directories(SYSTEM ${Velmo_SOURCE_DIR}/Engine/Platform/Web/Compat ${VELMO_WEB_HEADERS})
# Exceptions are part of the shell's failure style (argument checks, routines that rethrow): every
# unit must be built with them, or the library's throw ends the page.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
# A routine hands control to the routine awaiting it by a tail call (symmetric transfer); the
# browsers the page supports all run WebAssembly tail calls.
add_compile_options(-mtail-call)
add_link_options(-mtail-call)
# The experimental coroutine header is deprecated by the compiler, not by us.
add_compile_options(-Wno-deprecated-experimental-coroutine)
# libc++ deprecates std::filesystem::u8path earlier than libstdc++; the shell still reads its
# UTF-8 paths with it.
add_compile_options(-Wno-deprecated-declarations)
