# Two builds of the same sources and archives, in different folders at different times, give
# the same bytes, so that a release engineer can show that the executable they sign is the one
# the sources make. The linker writes no time stamp into the PE header (0 in its place), and
# no absolute source or build path reaches an object file (assert and the debug sections would
# carry them). The build folder's mapping comes last: it usually lies inside the source folder,
# and GCC applies the last matching map.
add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
add_link_options(-Wl,--no-insert-timestamp)

# For 7zz when it packs the default archives: no modification, creation or access times, which
# would be those of the files the build just wrote. The files go in in the order given.
set(BRELOX_NO_STORED_TIMES -mtm=off -mtc=off -mta=off)
