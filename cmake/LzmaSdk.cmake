# The LZMA SDK's 7z decoder as a static library: only what opening and extracting 7z archives
# needs. The sources are fetched by scripts/setup; none of them live in this repository.
if(NOT EXISTS "${LZMA_SDK_DIR}/7zArcIn.c")
    message(FATAL_ERROR "The LZMA SDK sources are missing at ${LZMA_SDK_DIR}: run scripts/setup")
endif()

add_library(lzma_sdk STATIC
    ${LZMA_SDK_DIR}/7zAlloc.c
    ${LZMA_SDK_DIR}/7zArcIn.c
    ${LZMA_SDK_DIR}/7zBuf.c
    ${LZMA_SDK_DIR}/7zCrc.c
    ${LZMA_SDK_DIR}/7zCrcOpt.c
    ${LZMA_SDK_DIR}/7zDec.c
    ${LZMA_SDK_DIR}/7zFile.c
    ${LZMA_SDK_DIR}/7zStream.c
    ${LZMA_SDK_DIR}/Bcj2.c
    ${LZMA_SDK_DIR}/Bra.c
    ${LZMA_SDK_DIR}/Bra86.c
    ${LZMA_SDK_DIR}/BraIA64.c
    ${LZMA_SDK_DIR}/CpuArch.c
    ${LZMA_SDK_DIR}/Delta.c
    ${LZMA_SDK_DIR}/Lzma2Dec.c
    ${LZMA_SDK_DIR}/LzmaDec.c)
target_include_directories(lzma_sdk SYSTEM PUBLIC ${LZMA_SDK_DIR})
# Decoding only; the wide-path Win32 file layer is what InFile_OpenW and OutFile_OpenW need.
target_compile_definitions(lzma_sdk PUBLIC Z7_EXTRACT_ONLY)
set_target_properties(lzma_sdk PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(lzma_sdk PRIVATE -O2 -w -ffunction-sections -fdata-sections)
# Only the decoders' inner loops need the speed; the archive's header parsing, the streams,
# the file layer and the filters other than BCJ2 run over little data and are kept small.
set_source_files_properties(
    ${LZMA_SDK_DIR}/7zAlloc.c ${LZMA_SDK_DIR}/7zArcIn.c ${LZMA_SDK_DIR}/7zBuf.c ${LZMA_SDK_DIR}/7zDec.c
    ${LZMA_SDK_DIR}/7zFile.c ${LZMA_SDK_DIR}/7zStream.c ${LZMA_SDK_DIR}/CpuArch.c ${LZMA_SDK_DIR}/Delta.c
    ${LZMA_SDK_DIR}/BraIA64.c
    TARGET_DIRECTORY lzma_sdk
    PROPERTIES COMPILE_OPTIONS -Os)
# The CRC tables are 12 KiB of zeros until CrcGenerateTable fills them. Aligned to 64 bytes in
# a section of their own, GCC for COFF puts them in .data, where they take 12 KiB of the file;
# without -fdata-sections they go to .bss and take none.
set_source_files_properties(${LZMA_SDK_DIR}/7zCrc.c TARGET_DIRECTORY lzma_sdk PROPERTIES COMPILE_OPTIONS -fno-data-sections)
