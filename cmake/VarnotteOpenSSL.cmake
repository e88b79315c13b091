# OpenSSL's libcrypto as one imported target, vn_libcrypto, on both targets: Debian's
# (libssl-dev) natively; for 32-bit Windows the static build that scripts/build-openssl-win32.sh
# caches under build/openssl-win32/<version>/, at the version and .dsc hash pinned in that
# script. include(VarnotteOpenSSL) where a target links it; nothing else in the build changes.
include_guard(GLOBAL)

if(NOT VARNOTTE_OPENSSL)
    return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
    find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
    add_library(vn_libcrypto INTERFACE IMPORTED GLOBAL)
    target_link_libraries(vn_libcrypto INTERFACE OpenSSL::Crypto)
    return()
endif()

# The pin lives in the script alone; the stamp it writes last says the build is whole.
set(vn_openssl_script ${VARNOTTE_ROOT}/scripts/build-openssl-win32.sh)
file(STRINGS ${vn_openssl_script} vn_pin_version REGEX "^version=")
file(STRINGS ${vn_openssl_script} vn_pin_dsc REGEX "^dsc_sha256=")
string(REGEX REPLACE "^version=" "" vn_pin_version "${vn_pin_version}")
string(REGEX REPLACE "^dsc_sha256=" "" vn_pin_dsc "${vn_pin_dsc}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vn_openssl_script})
set(VARNOTTE_OPENSSL_WIN32_DIR ${VARNOTTE_ROOT}/build/openssl-win32/${vn_pin_version})
set(vn_stamp ${VARNOTTE_OPENSSL_WIN32_DIR}/stamp)
set(vn_stamp_text "openssl ${vn_pin_version} dsc-sha256 ${vn_pin_dsc}")

set(vn_stamp_found "")
if(EXISTS ${vn_stamp})
    file(STRINGS ${vn_stamp} vn_stamp_found LIMIT_COUNT 1)
endif()
if(NOT vn_stamp_found STREQUAL vn_stamp_text)
    # Cached after the first time; about half a minute with 4 jobs.
    message(STATUS "OpenSSL ${vn_pin_version} for ${CMAKE_SYSTEM_PROCESSOR}: "
                   "running scripts/build-openssl-win32.sh")
    execute_process(COMMAND bash ${vn_openssl_script} RESULT_VARIABLE vn_result)
    if(EXISTS ${vn_stamp})
        file(STRINGS ${vn_stamp} vn_stamp_found LIMIT_COUNT 1)
    endif()
    if(NOT vn_result EQUAL 0 OR NOT vn_stamp_found STREQUAL vn_stamp_text)
        message(FATAL_ERROR "No OpenSSL ${vn_pin_version} for this target in "
                            "${VARNOTTE_OPENSSL_WIN32_DIR}: scripts/build-openssl-win32.sh failed "
                            "(or configure with -DVARNOTTE_OPENSSL=OFF)")
    endif()
endif()

add_library(vn_libcrypto STATIC IMPORTED GLOBAL)
# The system libraries the static archive calls into: sockets (BIO, WSAStartup), advapi32
# (CryptGenRandom, the event log), user32 (the fatal-error message box, the window station
# test). No capi engine is built, so no crypt32.
set_target_properties(vn_libcrypto PROPERTIES
    IMPORTED_LOCATION ${VARNOTTE_OPENSSL_WIN32_DIR}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${VARNOTTE_OPENSSL_WIN32_DIR}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;advapi32;user32")
