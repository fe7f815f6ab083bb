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
# FILEVERSION and PRODUCTVERSION take the numbers separated by commas.
string(REPLACE ";" "," BRELOX_RC_VERSION_NUMBERS "${BRELOX_VERSION_NUMBERS}")

# A text as a string literal of the resource script: a quote is doubled and a backslash escaped.
# Control characters have no place in these fields and could end the literal early.
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 control_characters)
function(brelox_rc_string out variable)
    set(value "${${variable}}")
    if(value MATCHES "[${control_characters}]")
        message(FATAL_ERROR "${variable} holds a control character (a line break, a tab): it must be one line of text")
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\"\"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
brelox_rc_string(BRELOX_RC_VERSION BOOTSTRAPPER_VERSION)
brelox_rc_string(BRELOX_RC_COMPANY_NAME BOOTSTRAPPER_COMPANY_NAME)
brelox_rc_string(BRELOX_RC_PRODUCT_NAME BOOTSTRAPPER_PRODUCT_NAME)
brelox_rc_string(BRELOX_RC_FILE_DESCRIPTION BOOTSTRAPPER_FILE_DESCRIPTION)
brelox_rc_string(BRELOX_RC_COPYRIGHT BOOTSTRAPPER_COPYRIGHT)
brelox_rc_string(BRELOX_RC_ORIGINAL_FILENAME BOOTSTRAPPER_ORIGINAL_FILENAME)
# InternalName: the original file name without its extension.
string(REGEX REPLACE "\\.[^.]*$" "" internal_name "${BOOTSTRAPPER_ORIGINAL_FILENAME}")
brelox_rc_string(BRELOX_RC_INTERNAL_NAME internal_name)
if(BOOTSTRAPPER_COPYRIGHT STREQUAL "")
    set(BRELOX_RC_COPYRIGHT_LINE "")
else()
    set(BRELOX_RC_COPYRIGHT_LINE "VALUE \"LegalCopyright\", ${BRELOX_RC_COPYRIGHT}")
endif()

# The icon is checked here, and again whenever the file changes (which reconfigures).
set(BRELOX_CUSTOM_ICON "")
if(NOT BOOTSTRAPPER_ICON STREQUAL "")
    get_filename_component(BRELOX_CUSTOM_ICON "${BOOTSTRAPPER_ICON}" ABSOLUTE)
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check-icon.py ${BRELOX_CUSTOM_ICON}
        RESULT_VARIABLE icon_result
        ERROR_VARIABLE icon_problem
        ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT icon_result EQUAL 0)
        message(FATAL_ERROR "BOOTSTRAPPER_ICON: ${icon_problem}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRELOX_CUSTOM_ICON})
endif()
