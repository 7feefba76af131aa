# Runs scanmark (its path in SCANMARK) and checks its whole output: exit status 0, nothing on
# standard error, and exactly two lines on standard output, each as printed by
#     "%-12s: %10.3f ms, checksum=%d\n"
# with the labels "__builtin_ffsll" and "       ffsll" and the checksum 199999979. The times are
# checked for their format only, never for their size.
# Usage: cmake -DSCANMARK=<path> [-DEMULATOR=<command list>] -P scanmark_output.cmake
# (EMULATOR: what runs a cross-built program, such as qemu-aarch64 and its arguments.)

cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SCANMARK)
    message(FATAL_ERROR "usage: cmake -DSCANMARK=<path to scanmark> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

execute_process(COMMAND ${EMULATOR} "${SCANMARK}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)

set(failures "")
if(NOT status STREQUAL "0")
    string(APPEND failures "exit status is '${status}', expected 0\n")
endif()
if(NOT err STREQUAL "")
    string(APPEND failures "standard error is not empty:\n${err}\n")
endif()

# Two lines, each ended by a newline, and nothing else. (Semicolons would split CMake lists.)
string(FIND "${out}" ";" semicolon)
string(LENGTH "${out}" out_length)
math(EXPR last "${out_length} - 1")
if(out_length GREATER 0)
    string(SUBSTRING "${out}" ${last} 1 final_char)
else()
    set(final_char "")
endif()
string(REGEX REPLACE "\n" ";" lines "${out}")
list(LENGTH lines line_count)  # a final newline leaves one empty element
if(NOT semicolon EQUAL -1 OR NOT final_char STREQUAL "\n" OR NOT line_count EQUAL 3)
    string(APPEND failures "standard output is not exactly two newline-ended lines:\n[${out}]\n")
    set(lines "" "")
endif()

# check_line(<line> <label>): <label> padded to 12 columns (a longer label stands whole), ": ",
# the time as %10.3f prints a non-negative value (right-aligned in 10 columns, no superfluous
# leading zeros, three decimals), then " ms, checksum=199999979".
function(check_line line label)
    set(field "${label}")
    string(LENGTH "${field}" field_length)
    while(field_length LESS 12)
        string(APPEND field " ")
        math(EXPR field_length "${field_length} + 1")
    endwhile()
    set(prefix "${field}: ")
    set(suffix " ms, checksum=199999979")
    string(LENGTH "${prefix}" prefix_length)
    string(LENGTH "${suffix}" suffix_length)
    string(LENGTH "${line}" line_length)
    math(EXPR time_length "${line_length} - ${prefix_length} - ${suffix_length}")
    string(SUBSTRING "${line}" 0 ${prefix_length} line_prefix)
    if(NOT line_prefix STREQUAL prefix)
        set(failure "does not begin with [${prefix}]")
    elseif(time_length LESS 10)
        set(failure "has fewer than 10 columns for the time or lacks [${suffix}]")
    else()
        math(EXPR suffix_start "${prefix_length} + ${time_length}")
        string(SUBSTRING "${line}" ${suffix_start} -1 line_suffix)
        string(SUBSTRING "${line}" ${prefix_length} ${time_length} time)
        if(NOT line_suffix STREQUAL suffix)
            set(failure "does not end with [${suffix}]")
        elseif(NOT time MATCHES "^ *(0|[1-9][0-9]*)\\.[0-9][0-9][0-9]$")
            set(failure "time [${time}] is not a %10.3f field")
        elseif(time_length GREATER 10 AND time MATCHES "^ ")
            set(failure "time [${time}] is padded beyond 10 columns")
        endif()
    endif()
    if(DEFINED failure)
        set(failures "${failures}line [${line}] ${failure}\n" PARENT_SCOPE)
    endif()
endfunction()

list(GET lines 0 first)
list(GET lines 1 second)
check_line("${first}" "__builtin_ffsll")
check_line("${second}" "       ffsll")

if(failures)
    message(FATAL_ERROR "scanmark output check failed:\n${failures}")
endif()
message(STATUS "scanmark output:\n${out}")
