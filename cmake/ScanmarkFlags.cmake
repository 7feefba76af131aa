# Build flags of scanmark, the find-first-set timing program.
#
# scanmark is meant to be compiled with optimisation for an x86-64 processor with BMI1 (which
# provides the trailing-zero count, tzcnt), BMI2 and AVX-512F, so that both of its find-first-set
# forms become the same inline trailing-zero count plus one. A binary built for an extension that
# the processor lacks dies with an illegal instruction, so each extension is targeted only when the
# compiler accepts its flag AND the build machine's processor has it; the processor is asked by a
# small probe (cmake/scanmark_cpu_probe.c) that is compiled without those flags and run at
# configure time. A cross build, a non-x86-64 target, another compiler or a failed probe adds no
# extension flags: the program is then built for the compiler's default instruction set.
# The probe's answer is cached (SCANMARK_CPU_FEATURES); delete it from the cache to probe again.
# SCANMARK_CPU_EXTENSIONS=OFF leaves the extension flags out on any machine, for a binary that must
# run elsewhere or under a tool whose processor model lacks them (valgrind decodes no AVX-512).

include(CheckCCompilerFlag)

option(SCANMARK_CPU_EXTENSIONS
    "Build scanmark for BMI1/BMI2/AVX-512F where the compiler and this machine's processor have them"
    ON)

# scanmark_target_flags(<target>): give <target> -O2 (whatever CMAKE_BUILD_TYPE says; it comes
# after the build type's own -O and so wins) and the extension flags chosen above, and report the
# choice at configure time.
function(scanmark_target_flags target)
    if(NOT CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
        message(STATUS "scanmark: ${CMAKE_C_COMPILER_ID} compiler, no scanmark-specific flags")
        return()
    endif()
    target_compile_options(${target} PRIVATE -O2)

    set(why "")
    set(features "")
    if(NOT SCANMARK_CPU_EXTENSIONS)
        set(why "SCANMARK_CPU_EXTENSIONS is OFF")
    elseif(CMAKE_CROSSCOMPILING)
        set(why "cross-compiling, the build machine is not the target")
    elseif(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
           OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(why "not an x86-64 target (${CMAKE_SYSTEM_PROCESSOR})")
    else()
        if(NOT DEFINED SCANMARK_CPU_FEATURES)
            try_run(probe_run probe_compiled
                "${CMAKE_BINARY_DIR}/CMakeFiles/scanmark_cpu_probe"
                "${PROJECT_SOURCE_DIR}/cmake/scanmark_cpu_probe.c"
                COMPILE_OUTPUT_VARIABLE probe_log
                RUN_OUTPUT_VARIABLE probe_output)
            if(probe_compiled AND probe_run EQUAL 0)
                string(STRIP "${probe_output}" probe_output)
                set(SCANMARK_CPU_FEATURES "${probe_output}" CACHE INTERNAL
                    "Extensions of the build machine's processor that scanmark may use")
            else()
                set(SCANMARK_CPU_FEATURES "probe-failed" CACHE INTERNAL
                    "Extensions of the build machine's processor that scanmark may use")
                file(APPEND "${CMAKE_BINARY_DIR}/CMakeFiles/CMakeError.log"
                    "scanmark processor probe failed (run result '${probe_run}'):\n${probe_log}\n")
            endif()
        endif()
        if(SCANMARK_CPU_FEATURES STREQUAL "probe-failed")
            set(why "the processor probe failed to compile or run")
        else()
            set(features ${SCANMARK_CPU_FEATURES})
        endif()
    endif()
    if(why)
        message(STATUS "scanmark: -O2 for the host's default instruction set: ${why}")
        return()
    endif()

    # Each extension: its name in the probe's list, the flag that targets it, and the cache
    # variable of the compiler check.
    set(chosen "")
    set(missing "")
    foreach(entry "bmi;-mbmi;SCANMARK_CC_HAS_MBMI"
                  "bmi2;-mbmi2;SCANMARK_CC_HAS_MBMI2"
                  "avx512f;-mavx512f;SCANMARK_CC_HAS_MAVX512F")
        list(GET entry 0 feature)
        list(GET entry 1 flag)
        list(GET entry 2 check)
        if(NOT feature IN_LIST features)
            list(APPEND missing "${feature} (not on this processor)")
            continue()
        endif()
        check_c_compiler_flag(${flag} ${check})
        if(${check})
            list(APPEND chosen ${flag})
        else()
            list(APPEND missing "${feature} (compiler rejects ${flag})")
        endif()
    endforeach()

    target_compile_options(${target} PRIVATE ${chosen})
    list(JOIN chosen " " chosen_text)
    list(JOIN missing ", " missing_text)
    if(NOT chosen)
        set(chosen_text "no extension flags")
    endif()
    if(missing)
        message(STATUS "scanmark: -O2 ${chosen_text}; left out: ${missing_text}")
    else()
        message(STATUS "scanmark: -O2 ${chosen_text}")
    endif()
endfunction()
