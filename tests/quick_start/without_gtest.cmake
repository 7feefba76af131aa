# The README's first Quick start command on a machine without GoogleTest: the project configures
# (saying that the tests are skipped) and the tool's target builds and runs the example.
#   cmake -DBUILD_DIR=... -DGENERATOR=... -DSOURCE_DIR=... -DC_COMPILER=... -DCXX_COMPILER=...
#         -P without_gtest.cmake
file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G "${GENERATOR}"
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "-DCMAKE_C_COMPILER=${C_COMPILER}"
            "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    OUTPUT_VARIABLE configure_output ERROR_VARIABLE configure_output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring without GoogleTest failed:\n${configure_output}")
endif()
if(NOT configure_output MATCHES "GoogleTest not found[^\n]*the tests are skipped")
    message(FATAL_ERROR "no message that the tests are skipped:\n${configure_output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target luprep_tool --parallel 4
                OUTPUT_VARIABLE build_output ERROR_VARIABLE build_output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the tool without GoogleTest failed:\n${build_output}")
endif()
execute_process(COMMAND "${BUILD_DIR}/tools/luprep/luprep" "${SOURCE_DIR}/examples/kkt8.mtx"
                OUTPUT_VARIABLE summary RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT summary MATCHES "matching: 8 of 8 rows matched, complete")
    message(FATAL_ERROR "the tool did not summarise the example (status ${status}):\n${summary}")
endif()
file(REMOVE_RECURSE "${BUILD_DIR}")
