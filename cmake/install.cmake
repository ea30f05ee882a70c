# Install rules: the library with the platform stand-ins it needs at run time, the public
# headers, the host tools with the shipped configuration, a CMake package
# (find_package(OrvaOcumend) giving OrvaOcumend::orva_ocumend) and a pkg-config file.
#
#   cmake --install build --prefix P
#
# The installed tree is relocatable: the libraries find each other through $ORIGIN, the tools
# find the libraries through $ORIGIN/../lib, and the package files locate the prefix from their
# own position.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OCU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaOcumend)

# The stand-ins' include directories are source paths; installed consumers see them under the
# installed include directory instead.
set_property(TARGET orvalog PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/platform/orvalog/include>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_property(TARGET orva_algo_utils PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/platform/algo_utils/include>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

install(TARGETS orva_ocumend orvalog orva_algo_utils
  EXPORT OrvaOcumendTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

file(GLOB OCU_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${OCU_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/orvalog/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/algo_utils/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# The tools look for the configuration at ../share/orva_ocumend/default.json from their own
# directory.
install(FILES ${CMAKE_SOURCE_DIR}/config/default.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orva_ocumend)
foreach(tool ocumend ocumend-sample)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET ocumend)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/ocumend/ocumend.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT OrvaOcumendTargets
  NAMESPACE OrvaOcumend::
  FILE OrvaOcumendTargets.cmake
  DESTINATION ${OCU_INSTALL_CMAKEDIR})

file(WRITE ${CMAKE_BINARY_DIR}/cmake/OrvaOcumendConfig.cmake.in [=[
@PACKAGE_INIT@
# OrvaOcumend::orva_ocumend - the red-eye removal library; its platform libraries
# OrvaOcumend::orvalog and OrvaOcumend::orva_algo_utils come along at run time.
include("${CMAKE_CURRENT_LIST_DIR}/OrvaOcumendTargets.cmake")
set_and_check(OrvaOcumend_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")
set(OrvaOcumend_DEFAULT_CONFIG "@PACKAGE_OCU_DEFAULT_CONFIG@")
check_required_components(OrvaOcumend)
]=])
set(OCU_DEFAULT_CONFIG ${CMAKE_INSTALL_DATADIR}/orva_ocumend/default.json)
configure_package_config_file(
  ${CMAKE_BINARY_DIR}/cmake/OrvaOcumendConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/OrvaOcumendConfig.cmake
  INSTALL_DESTINATION ${OCU_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR OCU_DEFAULT_CONFIG)
# 0.x releases change the interface between minor versions.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/OrvaOcumendConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/cmake/OrvaOcumendConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/OrvaOcumendConfigVersion.cmake
  DESTINATION ${OCU_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the file's own place, so the tree can be moved.
file(RELATIVE_PATH OCU_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
file(WRITE ${CMAKE_BINARY_DIR}/pkgconfig/orva_ocumend.pc
"prefix=\${pcfiledir}/${OCU_PC_TO_PREFIX}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
datadir=\${prefix}/${CMAKE_INSTALL_DATADIR}/orva_ocumend

Name: orva_ocumend
Description: Red-eye removal for NV12/NV21 photographs of faces
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -lorva_ocumend
Libs.private: -lorva_algo_utils -lorvalog
Cflags: -I\${includedir}
")
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/orva_ocumend.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
