# The window and shell DLLs, loaded on first call instead of before the first instruction.
# Loading shell32 maps user32, gdi32, shlwapi and shcore with it; before the bootstrapper's
# code ran, that took a sizeable part of the time to the front-end under Wine. Delay-loaded,
# they load on the main thread while the worker already decodes. A delay-loaded DLL is found
# the way LoadLibrary finds it, so it comes from the system directory once the program has
# restricted the search at its start.
#
# A target whose BRELOX_DELAY_LOAD property is true links delay-load import libraries for
# these DLLs; every other target (the test programs) imports them as usual. The property is
# read where brelox_core's link interface is evaluated, so it follows the consuming target.
include_guard(GLOBAL)

set(BRELOX_DELAY_LOADED_DLLS shell32 user32 gdi32)

if(MSVC)
    set(_brelox_delay_libraries ${BRELOX_DELAY_LOADED_DLLS} delayimp)
    foreach(dll IN LISTS BRELOX_DELAY_LOADED_DLLS)
        list(APPEND _brelox_delay_options /DELAYLOAD:${dll}.dll)
    endforeach()
else()
    # MinGW-w64 has no delay-load import libraries; dlltool makes them from a definition file
    # that lists every function the toolchain's import library has. The program's own calls
    # pick their thunks from it; mingwex provides the loader's helper, __delayLoadHelper2.
    find_program(BRELOX_DLLTOOL NAMES ${MINGW_TRIPLET}-dlltool REQUIRED)
    set(_brelox_delay_libraries)
    set(_brelox_delay_options)
    foreach(dll IN LISTS BRELOX_DELAY_LOADED_DLLS)
        find_library(_brelox_import_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
        execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${_brelox_import_${dll}}
                        OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imports "${symbols}")
        list(TRANSFORM imports REPLACE "^__imp_" "")
        list(REMOVE_DUPLICATES imports)
        list(SORT imports)
        list(JOIN imports "\n    " exports)
        set(definition ${CMAKE_BINARY_DIR}/delay-load/${dll}.def)
        set(library ${CMAKE_BINARY_DIR}/delay-load/lib${dll}-delay.a)
        file(CONFIGURE OUTPUT ${definition} CONTENT "LIBRARY ${dll}.dll\nEXPORTS\n    ${exports}\n")
        add_custom_command(OUTPUT ${library}
            COMMAND ${BRELOX_DLLTOOL} --input-def ${definition} --dllname ${dll}.dll --output-delaylib ${library}
            DEPENDS ${definition}
            VERBATIM)
        list(APPEND _brelox_delay_libraries ${library})
    endforeach()
    add_custom_target(brelox_delay_load_libraries DEPENDS ${_brelox_delay_libraries})
endif()

set(_brelox_delay_load $<BOOL:$<TARGET_PROPERTY:BRELOX_DELAY_LOAD>>)
# For brelox_core's link interface: the delay-load libraries for a target that asks for them,
# the plain import libraries for any other.
set(BRELOX_WINDOW_AND_SHELL_LIBRARIES
    "$<${_brelox_delay_load}:${_brelox_delay_libraries}>"
    "$<$<NOT:${_brelox_delay_load}>:${BRELOX_DELAY_LOADED_DLLS}>")

# Makes name load the window and shell DLLs on first use.
function(brelox_delay_load name)
    set_target_properties(${name} PROPERTIES BRELOX_DELAY_LOAD ON)
    if(_brelox_delay_options)
        target_link_options(${name} PRIVATE ${_brelox_delay_options})
    endif()
    if(TARGET brelox_delay_load_libraries)
        add_dependencies(${name} brelox_delay_load_libraries)
    endif()
endfunction()
