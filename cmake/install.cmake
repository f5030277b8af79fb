# Install rules and the package files: what `cmake --install` puts under the prefix.
# Owns: the installed layout, the CMake package (find_package(zeb) -> zeb::zebhost) and zeb.pc. The targets
# themselves are defined in their own directories; this file only says where they go.
#
#   bin/zeb                     the tool; finds libzebhost through its RPATH
#   lib/libzebhost.so           the host layer
#   lib/modules/*.so            the modules, where libzebhost looks by default ("modules/" next to itself)
#   include/zeb/*.h             the public headers (C11 and C++)
#   lib/cmake/zeb/              zebConfig.cmake, its version file and the exported target zeb::zebhost
#   lib/pkgconfig/zeb.pc        cflags and libs for libzebhost
#
# (lib is CMAKE_INSTALL_LIBDIR.) The package files are relocatable: they find the prefix from their own
# place, so `cmake --install --prefix DIR` and DESTDIR both give a working tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEB_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/modules)
set(ZEB_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zeb)

# The tool's RPATH leads from its own directory to the library's, whatever the two are called.
file(RELATIVE_PATH zeb_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(zeb PROPERTIES INSTALL_RPATH "$ORIGIN/${zeb_bin_to_lib}")

install(TARGETS zebhost EXPORT zebTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zebpxml zebhttpu zebcmutl zebdtdtd
  LIBRARY DESTINATION ${ZEB_INSTALL_MODULEDIR})
install(TARGETS zeb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zeb
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT zebTargets NAMESPACE zeb:: DESTINATION ${ZEB_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zebConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/zebConfig.cmake
  INSTALL_DESTINATION ${ZEB_INSTALL_CMAKEDIR}
  PATH_VARS ZEB_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zebConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/zebConfig.cmake ${CMAKE_BINARY_DIR}/package/zebConfigVersion.cmake
  DESTINATION ${ZEB_INSTALL_CMAKEDIR})

# zeb.pc names its prefix relative to its own directory (pkg-config's ${pcfiledir}).
file(RELATIVE_PATH ZEB_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZEB_PC_TO_PREFIX "${ZEB_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zeb.pc.in ${CMAKE_BINARY_DIR}/package/zeb.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/zeb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The headers the package ships must compile on their own as C11 and as C++20.
if(ZEB_TESTS)
  add_test(NAME public_headers
    COMMAND ${CMAKE_COMMAND}
      -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DINCLUDE_DIR=${CMAKE_SOURCE_DIR}/include -DWORK_DIR=${CMAKE_BINARY_DIR}/public_headers
      -P ${CMAKE_CURRENT_LIST_DIR}/check_headers.cmake)
  set_tests_properties(public_headers PROPERTIES LABELS unit TIMEOUT 120)
endif()
