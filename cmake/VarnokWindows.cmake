# varnok_windows_resources(<program> <description>): the program's icon and version resource
# (packaging/windows/varnok-panel.rc.in), its icon packed from the panel's PNG pictures.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VARNOK_ICO ${PROJECT_BINARY_DIR}/varnok-panel.ico)
set(VARNOK_ICON_SIZES 16 24 32 48 64 256)
set(VARNOK_ICON_PICTURES)
foreach(size ${VARNOK_ICON_SIZES})
    list(APPEND VARNOK_ICON_PICTURES
         ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/${size}x${size}/apps/varnok-panel.png)
endforeach()
add_custom_command(OUTPUT ${VARNOK_ICO}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/windows/make-ico.py
            ${VARNOK_ICO} ${VARNOK_ICON_PICTURES}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/make-ico.py ${VARNOK_ICON_PICTURES})
add_custom_target(varnok_ico DEPENDS ${VARNOK_ICO})

function(varnok_windows_resources program description)
    set(VARNOK_PROGRAM ${program})
    set(VARNOK_DESCRIPTION ${description})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/varnok-panel.rc.in ${rc} @ONLY)
    target_sources(${program} PRIVATE ${rc})
    add_dependencies(${program} varnok_ico)
endfunction()
