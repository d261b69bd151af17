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
# The captures and records name the user's files and bucket: the log folder
# and its files are the user's alone from the start.
file(CHMOD "${DEST}/log" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(GLOB logged "${DEST}/log/*")
if(logged)
    file(CHMOD ${logged} FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
