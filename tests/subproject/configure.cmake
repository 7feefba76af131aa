# Configures tests/subproject in a fresh folder, so that no cached option from an earlier run
# hides a changed default.
#   cmake -DBUILD_DIR=... -DGENERATOR=... -DLUPREP_SOURCE_DIR=... -DC_COMPILER=... -DCXX_COMPILER=...
#         -P configure.cmake
file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${BUILD_DIR}" -G "${GENERATOR}"
            "-DLUPREP_SOURCE_DIR=${LUPREP_SOURCE_DIR}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
            "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring a project that adds luprep failed")
endif()
