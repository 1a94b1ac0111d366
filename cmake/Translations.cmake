# Message catalogues: the `pot` target extracts the translatable texts into
# po/vellamox-utility.pot; each language listed in po/LINGUAS is compiled from
# po/<lang>.po and installed to <prefix>/share/locale/<lang>/LC_MESSAGES.

set(VLK_TRANSLATION_DOMAIN vellamox-utility)

find_program(MSGFMT_EXECUTABLE msgfmt)
find_program(XGETTEXT_EXECUTABLE xgettext)

# Compiles `po_file` into <out_dir>/<lang>/LC_MESSAGES/<domain>.mo at build
# time; the output path is appended to the list named by `out_var`.
function(vlk_compile_catalog po_file lang out_dir out_var)
    if(NOT MSGFMT_EXECUTABLE)
        message(FATAL_ERROR "msgfmt not found (Debian package gettext; scripts/install-deps.sh installs it)")
    endif()
    set(_dir ${out_dir}/${lang}/LC_MESSAGES)
    set(_mo ${_dir}/${VLK_TRANSLATION_DOMAIN}.mo)
    add_custom_command(OUTPUT ${_mo}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
        COMMAND ${MSGFMT_EXECUTABLE} --check --output-file=${_mo} ${po_file}
        DEPENDS ${po_file}
        COMMENT "Compiling the ${lang} message catalogue"
        VERBATIM)
    set(${out_var} ${${out_var}} ${_mo} PARENT_SCOPE)
endfunction()

file(STRINGS ${PROJECT_SOURCE_DIR}/po/LINGUAS _vlk_linguas REGEX "^[^#]")
string(REGEX REPLACE "[ \t]+" ";" _vlk_linguas "${_vlk_linguas}")
set(_vlk_catalogs)
foreach(_lang ${_vlk_linguas})
    vlk_compile_catalog(${PROJECT_SOURCE_DIR}/po/${_lang}.po ${_lang} ${PROJECT_BINARY_DIR}/locale _vlk_catalogs)
    install(FILES ${PROJECT_BINARY_DIR}/locale/${_lang}/LC_MESSAGES/${VLK_TRANSLATION_DOMAIN}.mo
            DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${_lang}/LC_MESSAGES)
endforeach()
add_custom_target(translations ALL DEPENDS ${_vlk_catalogs})

if(XGETTEXT_EXECUTABLE)
    file(GLOB_RECURSE _vlk_pot_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
        ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
        ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src/*.cpp ${PROJECT_SOURCE_DIR}/VellamoxKitWx/src/*.h)
    list(SORT _vlk_pot_sources)
    add_custom_target(pot
        COMMAND ${XGETTEXT_EXECUTABLE} --language=C++ --from-code=UTF-8
                --keyword=_ --keyword=wxPLURAL:1,2 --keyword=wxTRANSLATE
                --add-comments=TRANSLATORS: --sort-by-file
                --package-name=${VLK_TRANSLATION_DOMAIN} --package-version=${PROJECT_VERSION}
                --output=po/${VLK_TRANSLATION_DOMAIN}.pot ${_vlk_pot_sources}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Extracting translatable texts into po/${VLK_TRANSLATION_DOMAIN}.pot"
        VERBATIM)
endif()

# Brings every language's catalogue up to date with a freshly extracted template.
find_program(MSGMERGE_EXECUTABLE msgmerge)
if(MSGMERGE_EXECUTABLE)
    set(_vlk_merge_commands)
    foreach(_lang ${_vlk_linguas})
        list(APPEND _vlk_merge_commands COMMAND ${MSGMERGE_EXECUTABLE} --quiet --update --backup=none
             po/${_lang}.po po/${VLK_TRANSLATION_DOMAIN}.pot)
    endforeach()
    add_custom_target(update-po ${_vlk_merge_commands}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Merging po/${VLK_TRANSLATION_DOMAIN}.pot into the language catalogues"
        VERBATIM)
    if(TARGET pot)
        add_dependencies(update-po pot)
    endif()
endif()
