# Helpers that give every target of ours the same compiler settings. Only target_* commands:
# nothing here changes global flags, so third-party code keeps its own.

set(_quorvex_sanitize_flags "")
if(QUORVEX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QUORVEX_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
    endif()
    set(QUORVEX_SANITIZE "address,undefined")
endif()
if(QUORVEX_SANITIZE)
    set(_quorvex_sanitize_flags "-fsanitize=${QUORVEX_SANITIZE}" -fno-omit-frame-pointer)
    if(QUORVEX_SANITIZE MATCHES "undefined")
        list(APPEND _quorvex_sanitize_flags -fno-sanitize-recover=undefined)
    endif()
    if(QUORVEX_FUZZ)
        # Coverage for the fuzzers in every library of ours; the fuzz programs add the driver.
        list(APPEND _quorvex_sanitize_flags -fsanitize=fuzzer-no-link)
    endif()
endif()

# Warnings, sanitizers and the source root as include path for a target of ours.
function(quorvex_configure_target target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wcast-qual -Wformat=2 -Wimplicit-fallthrough)
    if(QUORVEX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(_quorvex_sanitize_flags)
        target_compile_options(${target} PRIVATE ${_quorvex_sanitize_flags})
        target_link_options(${target} PRIVATE ${_quorvex_sanitize_flags})
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS)
endfunction()

# One static library per subsystem folder: quorvex_add_library(quorvex_store SOURCES ... LIBS ...).
function(quorvex_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    quorvex_configure_target(${name})
    if(_quorvex_sanitize_flags)
        # Everything that links a sanitized library needs the runtime too.
        target_link_options(${name} INTERFACE ${_quorvex_sanitize_flags})
    endif()
endfunction()

# A program of ours: quorvex_add_program(quorvex-cli SOURCES ... LIBS ...).
function(quorvex_add_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    quorvex_configure_target(${name})
endfunction()

# A libFuzzer target of ours: quorvex_add_fuzzer(fuzz_evt SOURCES ... LIBS ...).
function(quorvex_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    quorvex_configure_target(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
