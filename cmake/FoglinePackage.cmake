# The framework as an installed package: the headers a piece uses under
# include/fogline (#include <fogline/ofxRunPiece.h>), the static libraries, a
# CMake package (find_package(Fogline)) with the targets Fogline::platform,
# Fogline::fx and Fogline::run (with the libraries run links: live, capture,
# cli, media and proc), and a pkg-config file. Internals (the backends, live
# editing's and the capture's classes) are not installed, and no installed
# header reaches a GL, GLFW, EGL, OpenAL or libpng header.
# Everything is found relative to where it is installed, so the tree can be
# moved like the rest of the install.

# What a piece includes. In the tree the same names are reached through
# forwarding headers under build/include/fogline, so that the examples build
# here exactly as they build against the install.
set(fogline_public_headers
    platform/core/ofBaseApp.h platform/core/ofClock.h platform/core/ofColor.h platform/core/ofFileWatcher.h
    platform/core/ofLog.h platform/core/ofUtils.h
    platform/gl/ofBaseHasTexture.h platform/gl/ofFbo.h platform/gl/ofGLConstants.h platform/gl/ofGraphics.h
    platform/gl/ofShader.h platform/gl/ofTexture.h
    platform/image/ofImage.h platform/sound/ofSoundPlayer.h
    platform/window/ofAppRunner.h platform/window/ofWindowState.h
    fx/ofxFXObject.h fx/ofxMusicInput.h fx/ofxPieceMemory.h fx/ofxSwapBuffer.h fx/ofxTimeline.h
    run/ofxRunPiece.h)
set(fogline_forwarding ${CMAKE_BINARY_DIR}/include)
foreach(header IN LISTS fogline_public_headers)
    get_filename_component(name ${header} NAME)
    file(CONFIGURE OUTPUT ${fogline_forwarding}/fogline/${name}
        CONTENT "#pragma once\n#include \"${CMAKE_SOURCE_DIR}/${header}\"\n" @ONLY)
endforeach()
target_include_directories(fogline_platform PUBLIC $<BUILD_INTERFACE:${fogline_forwarding}>)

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
target_include_directories(fogline_platform INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS ${fogline_package_targets} EXPORT FoglineTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
list(TRANSFORM fogline_public_headers PREPEND ${CMAKE_SOURCE_DIR}/)
install(FILES ${fogline_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fogline)

# The guide and the pieces it walks through, to read and to build from.
install(FILES ${CMAKE_SOURCE_DIR}/docs/framework.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
# tree still answers. The public headers need nothing of the libraries below
# (no -I of theirs) but the C++ standard; the static libraries need those
# libraries at link time, so their link flags are in Libs: `pkg-config --libs`
# alone links a piece.
file(RELATIVE_PATH fogline_pc_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" fogline_pc_prefix "${fogline_pc_prefix}")
file(RELATIVE_PATH fogline_pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH fogline_pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH fogline_pc_datadir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_DATADIR})
set(fogline_pc_dependency_libs)
foreach(module GLFW EPOXY MPG123 OPENAL PNG EGL CRYPTO)
    list(APPEND fogline_pc_dependency_libs ${${module}_LDFLAGS})
endforeach()
list(REMOVE_DUPLICATES fogline_pc_dependency_libs)
# The compiler's own library folders need no -L.
foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    list(REMOVE_ITEM fogline_pc_dependency_libs "-L${folder}")
endforeach()
list(JOIN fogline_pc_dependency_libs " " fogline_pc_dependency_libs)
configure_file(${CMAKE_SOURCE_DIR}/cmake/fogline.pc.in ${CMAKE_BINARY_DIR}/package/fogline.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/fogline.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
