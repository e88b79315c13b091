# Makes the man page: help2man reads the tool's --help and --version, and an include file adds
# a COMMANDS section (one subsection per command, from "varnotte COMMAND --help") to the
# sections written by hand in varnotte.h2m (EXIT STATUS, ENVIRONMENT, FILES, SEE ALSO).
#
# cmake -DTOOL=varnotte -DHELP2MAN=help2man -DSOURCE=varnotte.h2m -DVERSION=x.y.z
#       -DOUTPUT=varnotte.1 -P man_page.cmake
foreach(var TOOL HELP2MAN SOURCE VERSION OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "man_page.cmake needs -D${var}=...")
    endif()
endforeach()

execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} --help failed: ${rc}")
endif()

# The command names: the first word of each usage line in the list of commands.
string(REGEX MATCH "commands:\n.*" list "${help}")
string(REGEX MATCHALL "\n  [a-z0-9-]+" names "${list}")

# roff from help text: backslashes and minus signs escaped, a leading dot or apostrophe
# protected, a blank line a new paragraph; lines that begin with spaces (option tables) are
# kept as they are, unfilled.
function(to_roff text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(roff "")
    set(unfilled FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^  " AND NOT unfilled)
            string(APPEND roff ".nf\n")
            set(unfilled TRUE)
        elseif(NOT line MATCHES "^  " AND unfilled)
            string(APPEND roff ".fi\n")
            set(unfilled FALSE)
        endif()
        if(line STREQUAL "")
            string(APPEND roff ".PP\n")
        else()
            string(APPEND roff "${line}\n")
        endif()
    endforeach()
    if(unfilled)
        string(APPEND roff ".fi\n")
    endif()
    string(REPLACE "<semicolon>" ";" roff "${roff}")
    set(${out} "${roff}" PARENT_SCOPE)
endfunction()

set(commands "[COMMANDS]\n.ad l\n")
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    execute_process(COMMAND ${TOOL} ${name} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${TOOL} ${name} --help failed: ${rc}")
    endif()
    string(REGEX REPLACE "\n+$" "" text "${text}")
    # The usage lines head the subsection; the rest is its text.
    string(REGEX MATCH "^usage: varnotte [^\n]*(\n       varnotte [^\n]*)*" usage "${text}")
    string(LENGTH "${usage}" usage_length)
    string(SUBSTRING "${text}" ${usage_length} -1 body)
    string(REGEX REPLACE "^\n+" "" body "${body}")
    to_roff("${usage}" usage)
    to_roff("${body}" body)
    string(REGEX REPLACE "(^|\n)(usage: |       )varnotte ([^\n]*)" "\\1\\\\fBvarnotte \\3\\\\fR\n.br"
        usage "${usage}")
    string(APPEND commands ".SS ${name}\n${usage}\n.PP\n${body}")
endforeach()

file(READ ${SOURCE} sections)
get_filename_component(folder ${OUTPUT} DIRECTORY)
set(include ${folder}/varnotte.h2m)
file(WRITE ${include} "${commands}\n${sections}")

execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
        --locale=C.UTF-8
        "--name=sign invoices and verify their signatures through a signing device"
        --include=${include} --output=${OUTPUT} ${TOOL}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed: ${rc}")
endif()
