# velmo_library(NAME DIR LINKS...): one shared library from every .cpp below DIR.
# Public headers are included as "<area path>/<Header>.h" from the project root.
function(velmo_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  # Only this build's platform seam: Engine/Platform/Native or Engine/Platform/Web.
  list(FILTER sources EXCLUDE REGEX "/Engine/Platform/")
  # Sources whose platform half replaces them in this build (VELMO_REPLACED_SOURCES, relative paths).
  foreach(replaced IN LISTS VELMO_REPLACED_SOURCES)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${replaced})
  endforeach()
  if(dir STREQUAL "Engine")
    file(GLOB_RECURSE platform_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Engine/Platform/${VELMO_PLATFORM}/*.cpp)
    list(APPEND sources ${platform_sources})
  endif()
  if(NOT sources)
    # An area whose first sources have not landed yet still links as an empty interface.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  # The browser has no shared libraries: there every area is a static library, linked whole.
  if(EMSCRIPTEN)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} SHARED ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# velmo_tests(DIR LINKS...): one test executable per *Test.cpp below tests/DIR, so that a broken
# suite never blocks the others; gtest_discover_tests then runs every case in its own process.
function(velmo_tests dir)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*Test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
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
