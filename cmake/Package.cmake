# The installed CMake package (find_package(Velmo 0.1)) and one pkg-config file per library.
include(CMakePackageConfigHelpers)

set(VELMO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmo)
install(EXPORT VelmoTargets NAMESPACE Velmo:: DESTINATION ${VELMO_CMAKE_PACKAGE_DIR})
configure_package_config_file(${Velmo_SOURCE_DIR}/cmake/VelmoConfig.cmake.in
  ${Velmo_BINARY_DIR}/VelmoConfig.cmake INSTALL_DESTINATION ${VELMO_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${Velmo_BINARY_DIR}/VelmoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${Velmo_BINARY_DIR}/VelmoConfig.cmake ${Velmo_BINARY_DIR}/VelmoConfigVersion.cmake
  DESTINATION ${VELMO_CMAKE_PACKAGE_DIR})

foreach(lib velmo_engine velmo_subsystem velmo_analytics velmo_aot)
  if(NOT TARGET ${lib})
    message(FATAL_ERROR "${lib} is missing: every library of the package must be built")
  endif()
endforeach()
velmo_pkg_config(velmo_engine "Velmo engine layer: frame loop, objects, routines, web requests"
                 "nlohmann_json" "libcurl libssl libcrypto")
velmo_pkg_config(velmo_subsystem "Velmo subsystem framework" "velmo-engine" "")
velmo_pkg_config(velmo_analytics "Velmo analytics client library" "velmo-engine velmo-subsystem" "")
velmo_pkg_config(velmo_aot "Velmo boot shell" "velmo-engine velmo-subsystem velmo-analytics" "")
