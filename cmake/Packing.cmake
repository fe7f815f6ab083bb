# The build's side of the packing scripts (scripts/packing/): the compiled list of front-end
# files generated from the scripts' text list, and the checks of the archives to embed. Used
# by the product and the benchmark, which both find Python3 first.
set(BRELOX_PACKING_DIR ${CMAKE_CURRENT_LIST_DIR}/../scripts/packing)
get_filename_component(BRELOX_PACKING_DIR ${BRELOX_PACKING_DIR} ABSOLUTE)
get_filename_component(BRELOX_SCRIPTS_DIR ${BRELOX_PACKING_DIR} DIRECTORY)
set(BRELOX_PACKING_PYTHON ${CMAKE_COMMAND} -E env PYTHONPATH=${BRELOX_SCRIPTS_DIR} ${Python3_EXECUTABLE} -m)

# OUTPUT: the C++ source of FrontEndFileList, written at build time from LIST_FILE; a list
# the bootstrapper could not use fails the build with a message naming VARIABLE.
function(brelox_generate_front_end_file_list output list_file variable)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${BRELOX_PACKING_PYTHON} packing.file_list_source ${list_file} ${output} ${variable}
        DEPENDS ${list_file} ${BRELOX_PACKING_DIR}/file_list_source.py ${BRELOX_PACKING_DIR}/names.py
        COMMENT "Generating the list of front-end files from ${list_file}"
        VERBATIM)
endfunction()

# The largest image the product makes is scripts/packing/image_limit.py's; a test lowers it
# here to reach it with a small payload.
set(BOOTSTRAPPER_LARGEST_IMAGE_BYTES "" CACHE STRING
    "A lower limit for the bootstrapper's image size in bytes, for tests (empty: the product's own)")
set(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES "" CACHE STRING
    "A lower limit for the bootstrapper's whole file in bytes, for tests (empty: the product's own)")

# Checks ARCHIVE (KIND payload or splash), chosen by the cache variable VARIABLE: once now, so
# that a missing or unusable archive fails the configuration, and again by TARGET whenever the
# file changes before it is embedded. Warnings are printed and do not stop the build.
function(brelox_check_embedded_archive target kind archive variable)
    set(check ${CMAKE_COMMAND} -E env BOOTSTRAPPER_LARGEST_IMAGE_BYTES=${BOOTSTRAPPER_LARGEST_IMAGE_BYTES}
        BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=${BOOTSTRAPPER_LARGEST_INSTALLER_BYTES}
        PYTHONPATH=${BRELOX_SCRIPTS_DIR} ${Python3_EXECUTABLE} -m packing.archive_checks ${kind} ${archive} ${variable})
    # The checker's message goes out as it is, one line that CMake does not re-wrap.
    execute_process(COMMAND ${check} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${variable} names a ${kind} archive the bootstrapper cannot use (see above)")
    endif()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.checked)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${check}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${archive} ${BRELOX_PACKING_DIR}/archive_checks.py ${BRELOX_PACKING_DIR}/sevenzip.py
                ${BRELOX_PACKING_DIR}/image_limit.py
        COMMENT "Checking the ${kind} archive ${archive}"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${stamp})
endfunction()
