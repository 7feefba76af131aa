# Installation: headers under include/luprep/, the library under lib/, a CMake package giving
# luprep::luprep, and a pkg-config file luprep.pc.
include(CMakePackageConfigHelpers)

install(TARGETS luprep
    EXPORT luprepTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LUPREP_STAGED_HEADERS}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/luprep)

set(LUPREP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/luprep)
install(EXPORT luprepTargets
    NAMESPACE luprep::
    DESTINATION ${LUPREP_CMAKE_DIR})
configure_package_config_file(cmake/luprepConfig.cmake.in
    "${PROJECT_BINARY_DIR}/luprepConfig.cmake"
    INSTALL_DESTINATION ${LUPREP_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/luprepConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/luprepConfig.cmake"
    "${PROJECT_BINARY_DIR}/luprepConfigVersion.cmake"
    DESTINATION ${LUPREP_CMAKE_DIR})

# The library is written in C++ behind a C interface and reads .gz files through zlib: a C
# program linking the static archive needs the C++ runtime, libm and zlib, so pkg-config lists
# them (privately for a shared build).
if(BUILD_SHARED_LIBS)
    set(LUPREP_PC_LIBS "-lluprep")
    set(LUPREP_PC_LIBS_PRIVATE "-lstdc++ -lm -lz")
else()
    set(LUPREP_PC_LIBS "-lluprep -lstdc++ -lm -lz")
    set(LUPREP_PC_LIBS_PRIVATE "")
endif()
# The .pc file locates the prefix from its own place, so an installed tree can be moved.
file(RELATIVE_PATH LUPREP_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" LUPREP_PC_TO_PREFIX "${LUPREP_PC_TO_PREFIX}")
configure_file(cmake/luprep.pc.in "${PROJECT_BINARY_DIR}/luprep.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/luprep.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
