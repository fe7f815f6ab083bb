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
# The bootstrapper's own link, for size: the product's code optimised as a whole (about 14 KB
# less), symbols stripped, unreferenced sections dropped, and libstdc++'s verbose terminate
# handler replaced by abort(), which that handler ends in anyway.
# The verbose one only adds a line on stderr naming the exception's type, and brings the C++
# demangler and printf's number formatting with it: some 70 KB, for a path that every catch
# of the bootstrapper keeps unreachable. Test programs keep the verbose handler.
set(BRELOX_PRODUCT_LINK -flto -Os -s -Wl,--gc-sections -Wl,--defsym,_ZN9__gnu_cxx27__verbose_terminate_handlerEv=abort)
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

# The stub: the product's code (the brelox_core library) with only the resources windres gives
# it (the manifest and the build's own icon), carrying no archives.
function(brelox_add_stub name resources output_directory output_name)
    add_executable(${name} WIN32 ${BRELOX_ROOT}/bootstrap/main.cpp)
    target_compile_options(${name} PRIVATE ${BRELOX_WARNINGS} -municode)
    target_link_options(${name} PRIVATE ${BRELOX_STATIC_LINK} -municode ${BRELOX_PRODUCT_LINK})
    target_link_libraries(${name} PRIVATE brelox_core ${resources})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${output_name} RUNTIME_OUTPUT_DIRECTORY ${output_directory})
    brelox_delay_load(${name})
endfunction()

# A bootstrapper executable, OUTPUT_DIRECTORY/bootstrapper.exe: a copy of STUB (a target) with
# the PAYLOAD and SPLASH archives, the version record and the icon of IDENTITY_FILE (written by
# cmake/Identity.cmake) written in by the packer's own writer, exactly as make-installer writes
# an installer: a payload past the image limit goes after the image, decided by the same
# function as make-installer's (write_within_limits in scripts/packing/installer.py). Then
# signed when the build is given a certificate. DEPENDS: targets that make the archives.
#   brelox_add_bootstrapper(NAME STUB target PAYLOAD file SPLASH file OUTPUT_DIRECTORY dir
#                           [IDENTITY_FILE file] [DEPENDS targets...])
function(brelox_add_bootstrapper name)
    cmake_parse_arguments(BOOTSTRAPPER "" "STUB;PAYLOAD;SPLASH;OUTPUT_DIRECTORY;IDENTITY_FILE" "DEPENDS" ${ARGN})
    if(NOT BOOTSTRAPPER_IDENTITY_FILE)
        set(BOOTSTRAPPER_IDENTITY_FILE ${BRELOX_IDENTITY_FILE})
    endif()
    set(output ${BOOTSTRAPPER_OUTPUT_DIRECTORY}/bootstrapper.exe)
    set(packing ${BRELOX_ROOT}/scripts/packing)
    # Signing comes after the writer: any change to the file after it would break the signature.
    # BRELOX_SIGN_COMMAND is set by cmake/Signing.cmake when a certificate is given.
    set(sign_step "")
    if(BRELOX_SIGN_COMMAND)
        set(sign_step COMMAND ${BRELOX_SIGN_COMMAND} ${output})
    endif()
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${BRELOX_ROOT}/scripts
                BOOTSTRAPPER_LARGEST_IMAGE_BYTES=${BOOTSTRAPPER_LARGEST_IMAGE_BYTES}
                BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=${BOOTSTRAPPER_LARGEST_INSTALLER_BYTES}
                ${Python3_EXECUTABLE} -m packing.installer
                --stub $<TARGET_FILE:${BOOTSTRAPPER_STUB}> --payload-archive ${BOOTSTRAPPER_PAYLOAD}
                --splash-archive ${BOOTSTRAPPER_SPLASH} --identity-file ${BOOTSTRAPPER_IDENTITY_FILE} ${output}
        ${sign_step}
        DEPENDS ${BOOTSTRAPPER_STUB} ${BOOTSTRAPPER_PAYLOAD} ${BOOTSTRAPPER_SPLASH} ${BOOTSTRAPPER_IDENTITY_FILE}
                ${BRELOX_IDENTITY_ICON} ${packing}/installer.py ${packing}/pe_image.py ${packing}/resource_section.py
                ${packing}/identity.py ${packing}/pe.py ${packing}/watched_packing.py ${packing}/image_limit.py ${packing}/payload_record.py
        COMMENT "Writing ${output}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${output})
    if(BOOTSTRAPPER_DEPENDS)
        add_dependencies(${name} ${BOOTSTRAPPER_DEPENDS})
    endif()
endfunction()
