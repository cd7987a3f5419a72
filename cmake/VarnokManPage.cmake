# varnok_add_manpage(<program>): turns docs/man/<program>.1.scd (scdoc) into the program's
# section 1 manual page, builds it with the project and installs it gzipped into share/man/man1.
# Call it once for every program installed into bin/, beside the program's install() rule or in
# docs/man/CMakeLists.txt. "@PROJECT_VERSION@" in a page becomes the project's version.
include(GNUInstallDirs)
find_program(VARNOK_SCDOC scdoc REQUIRED)
find_program(VARNOK_GZIP gzip REQUIRED)

function(varnok_add_manpage program)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.1.scd)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "varnok_add_manpage(${program}): ${source} does not exist")
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/man1/${program}.1)
    configure_file(${source} ${page}.scd @ONLY)
    # -n leaves the time and name out of the gzip header, so the page builds the same every time.
    add_custom_command(OUTPUT ${page} ${page}.gz
        COMMAND sh -c "\"$1\" < \"$2\" > \"$3\" && \"$4\" -9 -n -c \"$3\" > \"$3.gz\""
                sh ${VARNOK_SCDOC} ${page}.scd ${page} ${VARNOK_GZIP}
        DEPENDS ${page}.scd
        COMMENT "Manual page ${program}(1)"
        VERBATIM)
    add_custom_target(${program}-manpage ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
