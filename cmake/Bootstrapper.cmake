# How every Windows program of this project is compiled and linked, and how a bootstrapper
# executable is put together. The product's build, the demo and the benchmark all include it,
# so that what the benchmark measures is built exactly as what ships.
get_filename_component(BRELOX_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# Everything is linked statically: the executables must run without any MinGW runtime DLL.
set(BRELOX_STATIC_LINK -static -static-libgcc -static-libstdc++)
# The bootstrapper's own link, for size: symbols stripped, unreferenced sections dropped, and
# libstdc++'s verbose terminate handler replaced by abort(), which that handler ends in anyway.
# The verbose one only adds a line on stderr naming the exception's type, and brings the C++
# demangler and printf's number formatting with it: some 70 KB, for a path that every catch
# of the bootstrapper keeps unreachable. Test programs keep the verbose handler.
set(BRELOX_PRODUCT_LINK -s -Wl,--gc-sections -Wl,--defsym,_ZN9__gnu_cxx27__verbose_terminate_handlerEv=abort)
include(${CMAKE_CURRENT_LIST_DIR}/DelayLoad.cmake)

set(BRELOX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

# A small Windows program beside the product: a front-end, a test tool, a benchmark contender.
#   brelox_add_program(NAME [WIN32] [NARROW] SOURCES ... [LIBRARIES ...]
#                      [OUTPUT_DIRECTORY DIR] [OUTPUT_NAME NAME])
# NARROW: the entry point is main or WinMain, not the wide one.
function(brelox_add_program name)
    cmake_parse_arguments(PROGRAM "WIN32;NARROW" "OUTPUT_DIRECTORY;OUTPUT_NAME" "SOURCES;LIBRARIES" ${ARGN})
    if(PROGRAM_WIN32)
        add_executable(${name} WIN32 ${PROGRAM_SOURCES})
    else()
        add_executable(${name} ${PROGRAM_SOURCES})
    endif()
    target_include_directories(${name} PRIVATE ${BRELOX_ROOT})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${BRELOX_WARNINGS}>)
    target_link_options(${name} PRIVATE ${BRELOX_STATIC_LINK} -s -Wl,--gc-sections)
    if(NOT PROGRAM_NARROW)
        target_compile_options(${name} PRIVATE -municode)
        target_link_options(${name} PRIVATE -municode)
    endif()
    target_link_libraries(${name} PRIVATE ${PROGRAM_LIBRARIES})
    if(PROGRAM_OUTPUT_DIRECTORY)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROGRAM_OUTPUT_DIRECTORY})
    endif()
    if(PROGRAM_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${PROGRAM_OUTPUT_NAME})
    endif()
endfunction()

# A bootstrapper executable: the product's code (the brelox_core library) with one set of
# embedded resources, its resource section moved to a page boundary after the link, then
# signed when the build is given a certificate.
function(brelox_add_bootstrapper name resources output_directory)
    add_executable(${name} WIN32 ${BRELOX_ROOT}/bootstrap/main.cpp)
    target_compile_options(${name} PRIVATE ${BRELOX_WARNINGS} -municode)
    target_link_options(${name} PRIVATE ${BRELOX_STATIC_LINK} -municode ${BRELOX_PRODUCT_LINK})
    target_link_libraries(${name} PRIVATE brelox_core ${resources})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME bootstrapper RUNTIME_OUTPUT_DIRECTORY ${output_directory})
    brelox_delay_load(${name})
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${BRELOX_ROOT}/cmake/page-align-resources.py $<TARGET_FILE:${name}>
        VERBATIM)
    # Signing comes after the move: any change to the file after it would break the signature.
    # BRELOX_SIGN_COMMAND is set by cmake/Signing.cmake when a certificate is given.
    if(BRELOX_SIGN_COMMAND)
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${BRELOX_SIGN_COMMAND} $<TARGET_FILE:${name}>
            VERBATIM)
    endif()
endfunction()
