# The kit for people who make installers but never build: build/brelox-kit-<version>.zip with
# the stub, the packing and signing scripts, the stub's list of front-end files and a README.
# Made with everything else, and by `cmake --build --preset mingw --target kit`.
set(BRELOX_KIT ${CMAKE_BINARY_DIR}/brelox-kit-${PROJECT_VERSION}.zip)
file(GLOB kit_packing_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/packing/*.py
     ${CMAKE_SOURCE_DIR}/scripts/packing/*.txt)
add_custom_command(
    OUTPUT ${BRELOX_KIT}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_SOURCE_DIR}/scripts ${Python3_EXECUTABLE} -m packing.kit
            --stub $<TARGET_FILE:bootstrapper_stub> --front-end-files ${BOOTSTRAPPER_FRONT_END_FILES}
            --readme ${CMAKE_SOURCE_DIR}/scripts/kit-README.txt ${BRELOX_KIT}
    DEPENDS bootstrapper_stub ${kit_packing_sources} ${BOOTSTRAPPER_FRONT_END_FILES}
            ${CMAKE_SOURCE_DIR}/scripts/kit-README.txt ${CMAKE_SOURCE_DIR}/scripts/signing.py
    COMMENT "Writing the kit ${BRELOX_KIT}"
    VERBATIM)
add_custom_target(kit ALL DEPENDS ${BRELOX_KIT})
