# The product's own identity in the bootstrapper: the version record's numbers and texts and
# the icon IDI_ICON1. Any Unicode text works (the resource script is written in UTF-8); a bad
# value stops the configuration with a message that names its variable.
set(BOOTSTRAPPER_VERSION "1.3.0.0" CACHE STRING "File and product version: four numbers, each at most 65535")
set(BOOTSTRAPPER_COMPANY_NAME "Brelox" CACHE STRING "CompanyName of the version record")
set(BOOTSTRAPPER_PRODUCT_NAME "Brelox Installer" CACHE STRING "ProductName of the version record")
set(BOOTSTRAPPER_FILE_DESCRIPTION "Brelox Installer" CACHE STRING "FileDescription of the version record")
set(BOOTSTRAPPER_COPYRIGHT "" CACHE STRING "LegalCopyright of the version record (empty: none)")
set(BOOTSTRAPPER_ORIGINAL_FILENAME "bootstrapper.exe" CACHE STRING "OriginalFilename of the version record")
set(BOOTSTRAPPER_ICON "" CACHE FILEPATH "The .ico for IDI_ICON1, with at least one 32-bit image (empty: the build draws its own)")

if(NOT BOOTSTRAPPER_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "BOOTSTRAPPER_VERSION is \"${BOOTSTRAPPER_VERSION}\": it must be four numbers separated by dots, like 1.3.0.0")
endif()
# Taken before the loop: every regular expression in it replaces CMAKE_MATCH_n.
set(given_numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
set(BRELOX_VERSION_NUMBERS "")
foreach(number IN LISTS given_numbers)
    # Leading zeros are dropped first, so that a long run of them cannot overflow the comparison.
    string(REGEX REPLACE "^0+([0-9])" "\\1" number "${number}")
    string(LENGTH "${number}" digits)
    if(digits GREATER 5 OR number GREATER 65535)
        message(FATAL_ERROR "BOOTSTRAPPER_VERSION is \"${BOOTSTRAPPER_VERSION}\": each of its numbers must be at most 65535")
    endif()
    list(APPEND BRELOX_VERSION_NUMBERS ${number})
endforeach()
# Control characters have no place in these fields: the identity file holds one value a line.
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 control_characters)
foreach(variable BOOTSTRAPPER_COMPANY_NAME BOOTSTRAPPER_PRODUCT_NAME BOOTSTRAPPER_FILE_DESCRIPTION
                 BOOTSTRAPPER_COPYRIGHT BOOTSTRAPPER_ORIGINAL_FILENAME)
    if("${${variable}}" MATCHES "[${control_characters}]")
        message(FATAL_ERROR "${variable} holds a control character (a line break, a tab): it must be one line of text")
    endif()
endforeach()

# The icon is checked here, and again whenever the file changes (which reconfigures).
set(BRELOX_CUSTOM_ICON "")
if(NOT BOOTSTRAPPER_ICON STREQUAL "")
    get_filename_component(BRELOX_CUSTOM_ICON "${BOOTSTRAPPER_ICON}" ABSOLUTE)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_SOURCE_DIR}/scripts
                ${Python3_EXECUTABLE} -m packing.identity icon ${BRELOX_CUSTOM_ICON}
        RESULT_VARIABLE icon_result
        ERROR_VARIABLE icon_problem
        ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT icon_result EQUAL 0)
        message(FATAL_ERROR "BOOTSTRAPPER_ICON: ${icon_problem}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRELOX_CUSTOM_ICON})
endif()

# Writes the identity file the installer writer reads (scripts/packing/installer.py): one
# "Key=Value" line per value, in UTF-8, with ICON the .ico to carry. Rewritten only when a
# value changed, so that an unchanged configuration writes no installer again.
function(brelox_write_identity_file path icon)
    file(WRITE ${path}.new
        "FileVersion=${BOOTSTRAPPER_VERSION}\n"
        "CompanyName=${BOOTSTRAPPER_COMPANY_NAME}\n"
        "ProductName=${BOOTSTRAPPER_PRODUCT_NAME}\n"
        "FileDescription=${BOOTSTRAPPER_FILE_DESCRIPTION}\n"
        "LegalCopyright=${BOOTSTRAPPER_COPYRIGHT}\n"
        "OriginalFilename=${BOOTSTRAPPER_ORIGINAL_FILENAME}\n"
        "Icon=${icon}\n")
    configure_file(${path}.new ${path} COPYONLY)
endfunction()
