# Build helpers of the Velmo tree. Paths are taken from the project's own folders (Velmo_SOURCE_DIR,
# Velmo_BINARY_DIR), never from CMAKE_SOURCE_DIR, so the tree builds the same when a studio takes it
# in with add_subdirectory or FetchContent.
include(GNUInstallDirs)

# Installed programs find the project's libraries beside them in <prefix>/<libdir>, wherever the
# prefix lands; the installed libraries find each other in their own folder.
file(RELATIVE_PATH _velmo_bin_to_lib "/root/${CMAKE_INSTALL_BINDIR}" "/root/${CMAKE_INSTALL_LIBDIR}")
set(VELMO_PROGRAM_INSTALL_RPATH "$ORIGIN/${_velmo_bin_to_lib}")
set(VELMO_LIBRARY_INSTALL_RPATH "$ORIGIN")

# velmo_library(NAME DIR [PUBLIC] LINKS... [PRIVATE LINKS...]): one shared library from every .cpp
# below DIR, exported as Velmo::<NAME without "velmo_"> (also the alias inside this build).
# Public headers are included as "<area path>/<Header>.h" from the project root, in the tree and
# installed alike. Links before PRIVATE are part of the library's interface.
function(velmo_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "PUBLIC;PRIVATE")
  set(public_links ${arg_UNPARSED_ARGUMENTS} ${arg_PUBLIC})
  string(REGEX REPLACE "^velmo_" "" export_name ${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${Velmo_SOURCE_DIR}/${dir}/*.cpp)
  # Only this build's platform seam: Engine/Platform/Native or Engine/Platform/Web.
  list(FILTER sources EXCLUDE REGEX "/Engine/Platform/")
  # Sources whose platform half replaces them in this build (VELMO_REPLACED_SOURCES, relative paths).
  foreach(replaced IN LISTS VELMO_REPLACED_SOURCES)
    list(REMOVE_ITEM sources ${Velmo_SOURCE_DIR}/${replaced})
  endforeach()
  if(dir STREQUAL "Engine")
    file(GLOB_RECURSE platform_sources CONFIGURE_DEPENDS ${Velmo_SOURCE_DIR}/Engine/Platform/${VELMO_PLATFORM}/*.cpp)
    list(APPEND sources ${platform_sources})
  endif()
  if(NOT sources)
    # An area whose first sources have not landed yet still links as an empty interface.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  else()
    # The browser has no shared libraries: there every area is a static library, linked whole.
    if(EMSCRIPTEN)
      add_library(${name} STATIC ${sources})
    else()
      add_library(${name} SHARED ${sources})
    endif()
    set(scope PUBLIC)
    target_link_libraries(${name} PRIVATE ${arg_PRIVATE})
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "${VELMO_LIBRARY_INSTALL_RPATH}")
  endif()
  add_library(Velmo::${export_name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name})
  target_include_directories(${name} ${scope}
    $<BUILD_INTERFACE:${Velmo_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} ${scope} cxx_std_20)
  target_link_libraries(${name} ${scope} ${public_links})
  if(VELMO_SANITIZE)
    # Code built with the sanitizers needs their run-times in whatever program loads it.
    target_link_options(${name} INTERFACE -fsanitize=address,undefined)
  endif()
  install(TARGETS ${name} EXPORT VelmoTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  velmo_install_headers(${dir})
endfunction()

# velmo_install_headers(DIR): the public headers below DIR, plus every Internal/ header that one of
# them includes (directly or through another), each under include/ at its path in the tree.
function(velmo_install_headers dir)
  file(GLOB_RECURSE headers RELATIVE ${Velmo_SOURCE_DIR} CONFIGURE_DEPENDS ${Velmo_SOURCE_DIR}/${dir}/*.h)
  list(FILTER headers EXCLUDE REGEX "(^|/)Internal/")
  set(pending ${headers})
  set(chosen ${headers})
  while(pending)
    list(POP_FRONT pending header)
    file(STRINGS ${Velmo_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(included MATCHES "(^|/)Internal/" AND EXISTS ${Velmo_SOURCE_DIR}/${included}
         AND NOT included IN_LIST chosen)
        list(APPEND chosen ${included})
        list(APPEND pending ${included})
      endif()
    endforeach()
  endwhile()
  foreach(header IN LISTS chosen)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${Velmo_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
  endforeach()
endfunction()

# velmo_program(TARGET): installs a program of the project (the player, the operators' tools) into
# <prefix>/bin, where it finds the project's installed libraries. The one place that says so.
function(velmo_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${VELMO_PROGRAM_INSTALL_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# velmo_pkg_config(TARGET DESCRIPTION REQUIRES PRIVATE_REQUIRES): <prefix>/<libdir>/pkgconfig/
# velmo-<name>.pc for builds without CMake. The file finds its prefix from its own place, so an
# installed tree can be moved.
function(velmo_pkg_config target description requires private_requires)
  get_target_property(export_name ${target} EXPORT_NAME)
  get_target_property(type ${target} TYPE)
  set(pc_name "velmo-${export_name}")
  set(pc_description "${description}")
  set(pc_requires "${requires}")
  set(pc_requires_private "${private_requires}")
  set(pc_libs "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    set(pc_libs "-L\${libdir} -l${target}")
  endif()
  if(VELMO_SANITIZE)
    string(APPEND pc_libs " -fsanitize=address,undefined")
  endif()
  file(RELATIVE_PATH pc_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_prefix "\${pcfiledir}/${pc_prefix}")
  configure_file(${Velmo_SOURCE_DIR}/cmake/velmo.pc.in ${Velmo_BINARY_DIR}/pkgconfig/${pc_name}.pc @ONLY)
  install(FILES ${Velmo_BINARY_DIR}/pkgconfig/${pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# velmo_tests(DIR LINKS...): one test executable per *Test.cpp below tests/DIR, so that a broken
# suite never blocks the others; gtest_discover_tests then runs every case in its own process.
function(velmo_tests dir)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${Velmo_SOURCE_DIR}/tests/${dir}/*Test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    file(RELATIVE_PATH rel ${Velmo_SOURCE_DIR}/tests ${src})
    string(REGEX REPLACE "[/.]" "_" target "${rel}")
    string(REGEX REPLACE "_cpp$" "" target "${target}")
    add_executable(${target} ${src})
    # Keep every listed library even when the test names none of its symbols: loading it is what
    # registers its start-up hooks, scene builders and reflection records.
    target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
    target_link_libraries(${target} PRIVATE velmo_testsupport ${ARGN} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()

# velmo_bench(NAME SOURCE LINKS...)
function(velmo_bench name src)
  add_executable(${name} ${src})
  target_link_options(${name} PRIVATE "LINKER:--no-as-needed")
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()
