# The framework as an installed package: headers under include/fogline, the
# static libraries, a CMake package (find_package(Fogline)) with the targets
# Fogline::platform, Fogline::fx and Fogline::run (with the libraries run
# links: live, capture, cli, media and proc), and a pkg-config file.
# Everything is found relative to where it is installed, so the tree can be
# moved like the rest of the install.
#
# Sanitizer and fuzzing builds instrument every library they make: no
# package for others comes from them.
if(FOGLINE_SANITIZE OR FOGLINE_FUZZ)
    return()
endif()
include(CMakePackageConfigHelpers)

set(fogline_package_targets fogline_platform fogline_fx fogline_proc fogline_media fogline_cli fogline_capture_lib
    fogline_live fogline_run)
set_target_properties(fogline_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(fogline_fx PROPERTIES EXPORT_NAME fx)
set_target_properties(fogline_proc PROPERTIES EXPORT_NAME proc)
set_target_properties(fogline_media PROPERTIES EXPORT_NAME media)
set_target_properties(fogline_cli PROPERTIES EXPORT_NAME cli)
set_target_properties(fogline_capture_lib PROPERTIES EXPORT_NAME capture)
set_target_properties(fogline_live PROPERTIES EXPORT_NAME live)
set_target_properties(fogline_run PROPERTIES EXPORT_NAME run)
# The headers are C++20; whoever includes them compiles as that.
target_compile_features(fogline_platform PUBLIC cxx_std_20)
foreach(target IN LISTS fogline_package_targets)
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/fogline>)
endforeach()
install(TARGETS ${fogline_package_targets} EXPORT FoglineTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The public headers: the framework's, the platform's roles and desktop
# backend (not the web backend's), live editing's (which the entry point's
# names) and the entry point's. They include one another by bare name, so
# they are installed side by side.
set(fogline_header_globs)
foreach(folder platform/core platform/gl platform/window platform/image platform/sound platform/desktop fx live run)
    list(APPEND fogline_header_globs ${CMAKE_SOURCE_DIR}/${folder}/*.h)
endforeach()
file(GLOB fogline_public_headers CONFIGURE_DEPENDS ${fogline_header_globs})
install(FILES ${fogline_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fogline)

set(fogline_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Fogline)
install(EXPORT FoglineTargets NAMESPACE Fogline:: DESTINATION ${fogline_cmake_dir})
set(FOGLINE_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/fogline)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/FoglineConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/FoglineConfig.cmake
    INSTALL_DESTINATION ${fogline_cmake_dir}
    PATH_VARS FOGLINE_DATA_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/FoglineConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/FoglineConfig.cmake ${CMAKE_BINARY_DIR}/package/FoglineConfigVersion.cmake
    DESTINATION ${fogline_cmake_dir})

# pkg-config: the prefix from the file's own place (${pcfiledir}), so a moved
# tree still answers. Static libraries: their dependencies are all Requires.
file(RELATIVE_PATH fogline_pc_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" fogline_pc_prefix "${fogline_pc_prefix}")
file(RELATIVE_PATH fogline_pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH fogline_pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH fogline_pc_datadir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_DATADIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/fogline.pc.in ${CMAKE_BINARY_DIR}/package/fogline.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/fogline.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
