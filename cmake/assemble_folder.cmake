# Copies the program folder's shipped files into DEST, leaving files that are
# already there alone: the settings, the records and the prepared bootstrap
# script of a folder in use survive a rebuild.
file(MAKE_DIRECTORY "${DEST}/log" "${DEST}/pic" "${DEST}/icon")
file(GLOB_RECURSE shipped RELATIVE "${SRC}" "${SRC}/*")
foreach(item IN LISTS shipped)
    if(NOT EXISTS "${DEST}/${item}")
        get_filename_component(dir "${DEST}/${item}" DIRECTORY)
        file(COPY "${SRC}/${item}" DESTINATION "${dir}")
    endif()
endforeach()
