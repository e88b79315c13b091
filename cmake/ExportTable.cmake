# The names of .def files, and the export and import tables of built libraries: for the builds
# (version scripts on Linux) and the scripts that check the libraries against their .def files
# (tests/api/check_exports.cmake, tests/softdevice/check_device_exports.cmake).

# Runs a binary tool on a library (objdump -f -p, nm -D --defined-only) and gives its output;
# a tool that fails ends the script.
function(varnotte_dump_library library out)
    execute_process(COMMAND ${ARGN} ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        list(GET ARGN 0 tool)
        message(FATAL_ERROR "${tool} failed on ${library}")
    endif()
    set(${out} "${dump}" PARENT_SCOPE)
endfunction()

# The exported names of a .def file ("    Name@bytes ..." lines), in file order.
function(varnotte_def_names def out)
    file(STRINGS ${def} lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*@")
    set(names)
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)@.*$" "\\1" name "${line}")
        list(APPEND names ${name})
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# objdump -p output of a DLL -> "ordinal name" rows of its export table.
function(varnotte_dll_export_rows dump out)
    set(rows_out)
    if(dump MATCHES "Ordinal Base ([0-9]+)")
        set(base ${CMAKE_MATCH_1})
        string(REGEX MATCH
               "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" table
               "${dump}")
        string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" rows "${CMAKE_MATCH_1}")
        foreach(row ${rows})
            string(REGEX MATCH "^\\[ *([0-9]+)\\] (.+)$" _ "${row}")
            math(EXPR ord "${base} + ${CMAKE_MATCH_1}")
            list(APPEND rows_out "${ord} ${CMAKE_MATCH_2}")
        endforeach()
    endif()
    set(${out} ${rows_out} PARENT_SCOPE)
endfunction()

# objdump -p output of a DLL -> the names of the DLLs it imports, lower case.
function(varnotte_dll_imports dump out)
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    string(REPLACE "DLL Name: " "" imports "${imports}")
    string(TOLOWER "${imports}" imports)
    set(${out} ${imports} PARENT_SCOPE)
endfunction()

# nm -D --defined-only output of a shared object -> its defined dynamic symbols, sorted.
function(varnotte_so_exports dump out)
    string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" rows "${dump}")
    set(names)
    foreach(row ${rows})
        string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] ([^@\n]+).*$" "\\1" name "${row}")
        list(APPEND names ${name})
    endforeach()
    list(SORT names)
    set(${out} ${names} PARENT_SCOPE)
endfunction()
