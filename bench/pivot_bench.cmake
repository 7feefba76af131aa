# pivot_bench: static pivoting against its floor on generated families (testing/generators.h)
# and real matrices. Included from bench/CMakeLists.txt.

add_executable(pivot_bench
    pivot_bench.cpp
    bench_measure.cpp
    bench_memory.cpp
    bench_export.cpp)
target_link_libraries(pivot_bench PRIVATE luprep_testing luprep::luprep)
luprep_warnings(pivot_bench)
# reader_bench: the Matrix Market reader's speed on the same files (re-runnable on its own).
add_executable(reader_bench reader_bench.cpp)
target_link_libraries(reader_bench PRIVATE luprep::luprep)
luprep_warnings(reader_bench)

# Not a timed test: one run at the tiny size, exporting its matrices, so that the program and
# its export path cannot rot. The SciPy peer then runs on that export when SciPy is installed.
if(LUPREP_TESTING)
    set(PIVOT_BENCH_TINY_EXPORT "${CMAKE_CURRENT_BINARY_DIR}/pivot_bench_tiny")
    add_test(NAME pivot_bench_tiny
        COMMAND pivot_bench --tiny --export "${PIVOT_BENCH_TINY_EXPORT}")
    set_tests_properties(pivot_bench_tiny PROPERTIES FIXTURES_SETUP pivot_bench_tiny_export)
    add_test(NAME reader_bench_tiny COMMAND reader_bench --reps 1 "${PIVOT_BENCH_TINY_EXPORT}")
    set_tests_properties(reader_bench_tiny PROPERTIES FIXTURES_REQUIRED pivot_bench_tiny_export)
    # The peer runs as its own program (the interpreter is the one its first line names), when
    # that interpreter has SciPy: the script then starts and prints its usage.
    set(LUPREP_PEER "${CMAKE_CURRENT_SOURCE_DIR}/peer_scipy.py")
    execute_process(COMMAND "${LUPREP_PEER}" --help
        RESULT_VARIABLE LUPREP_PEER_STATUS OUTPUT_QUIET ERROR_QUIET)
    if(LUPREP_PEER_STATUS EQUAL 0)
        add_test(NAME peer_scipy_tiny
            COMMAND "${LUPREP_PEER}" --export "${PIVOT_BENCH_TINY_EXPORT}" --reps 1
                    --out "${PIVOT_BENCH_TINY_EXPORT}/peer.csv")
        set_tests_properties(peer_scipy_tiny PROPERTIES FIXTURES_REQUIRED pivot_bench_tiny_export)
    endif()
endif()
