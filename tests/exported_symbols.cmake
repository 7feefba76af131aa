# The shared library exports exactly the functions that the public headers declare with
# LUPREP_API, and every function that a public header declares carries LUPREP_API. Among them
# are, always, the solver's interface under its fixed names and the one status-returning entry
# point of each job with its release function; the overlapping earlier forms are gone.
#
#   cmake -DNM=<nm> -DLIBRARY=<libluprep.so> -DHEADERS=<header;header...> -P exported_symbols.cmake
#
# A declaration is recognised by the headers' layout: it starts in the first column (continuation
# lines are indented, as are the fields of records), after comments are removed.

cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_status)
if(NOT nm_status EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(exported "")
foreach(line IN LISTS nm_lines)
    # "<address> <type> <name>[@version]"; undefined and absolute symbols are not listed with
    # --defined-only, except the version node names (type A), which are not functions.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND exported "${CMAKE_MATCH_2}")
    endif()
endforeach()

set(declared "")
set(unmarked "")
foreach(header IN LISTS HEADERS)
    file(READ "${header}" text)
    string(REPLACE ";" "," text "${text}")  # keep CMake's list separator out of the lines
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    get_filename_component(name "${header}" NAME)
    set(statement "")
    foreach(line IN LISTS lines)
        # A statement starts in column 0 and runs to the line that closes its parenthesis.
        if(statement STREQUAL "")
            if(NOT line MATCHES "^[A-Za-z_]" OR line MATCHES "^(typedef|extern|struct|enum|union) ")
                continue()
            endif()
            if(NOT line MATCHES "\\(")
                continue()
            endif()
        endif()
        string(APPEND statement " ${line}")
        if(NOT statement MATCHES "\\)[^()]*$")
            continue()  # the parameter list goes on
        endif()
        if(statement MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
            set(function "${CMAKE_MATCH_1}")
            if(statement MATCHES "^ LUPREP_API ")
                list(APPEND declared "${function}")
            else()
                list(APPEND unmarked "${name}: ${function}")
            endif()
        endif()
        set(statement "")
    endforeach()
endforeach()

set(failures "")
foreach(function IN LISTS unmarked)
    string(APPEND failures "  declared without LUPREP_API: ${function}\n")
endforeach()
foreach(symbol IN LISTS exported)
    if(NOT symbol IN_LIST declared)
        string(APPEND failures "  exported but not public: ${symbol}\n")
    endif()
endforeach()
foreach(function IN LISTS declared)
    if(NOT function IN_LIST exported)
        string(APPEND failures "  public but not exported: ${function}\n")
    endif()
endforeach()

# The solver's interface: names its program calls, which never change.
set(solver_interface
    static_pivoting static_pivoting_v2 mc64Dd mc64Ed mc64Fd
    parse_arguments init_config print_config free_config
    random_int_vector random_vector random_sp_vector init_b init_b_csc
    l2_norm l1_norm l_inf_norm vector_sub lu_malloc)
# The embedding API: one entry point per job (options, structured error), its release, and the
# common parts; the process-ending reader and writer for the solver's main program.
set(embedding_api
    luprep_version luprep_status_string
    luprep_pivot luprep_free_pivot_result
    luprep_symmetric_pivot luprep_free_symmetric_result
    luprep_mm_read luprep_free_csr_matrix luprep_write_matrix_market
    read_matrix_market write_matrix_market)
foreach(function IN LISTS solver_interface embedding_api)
    if(NOT function IN_LIST exported)
        string(APPEND failures "  missing from the exports: ${function}\n")
    endif()
endforeach()
# The message-buffer forms that luprep_pivot and luprep_mm_read replaced.
foreach(function IN ITEMS luprep_static_pivoting luprep_read_matrix_market)
    if(function IN_LIST exported)
        string(APPEND failures "  an overlapping form is back: ${function}\n")
    endif()
endforeach()

list(LENGTH declared count)
if(NOT failures STREQUAL "")
    message(FATAL_ERROR "the exports of ${LIBRARY} differ from the public API:\n${failures}")
endif()
list(JOIN declared " " listing)
message(STATUS "${count} public functions, all exported and nothing else: ${listing}")
