cmake_policy(VERSION 3.25)
# Makes the installer and the portable zip (cmake -P, from the `installer` target): installs the
# build into a fresh stage folder, strips the program and the DLLs (Debian's C++ runtime alone is
# 24 MB with its symbols), lists every installed file for the uninstaller, which removes those
# and nothing else, runs makensis, and zips the same folder as the installer lays it out (the
# licence and a short read-me beside the program, no uninstaller) under one folder, MidiTronkel.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
file(GLOB_RECURSE binaries ${STAGE}/bin/*.dll ${STAGE}/bin/*.exe)
execute_process(COMMAND ${STRIP} --strip-unneeded ${binaries} COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE files RELATIVE ${STAGE}/bin ${STAGE}/bin/*)
set(uninstall "")
set(folders "")
foreach(file IN LISTS files)
    string(REPLACE "/" "\\" windows_file "${file}")
    string(APPEND uninstall "Delete \"$INSTDIR\\${windows_file}\"\n")
    get_filename_component(folder "${file}" DIRECTORY)
    if(folder)
        list(APPEND folders ${folder})
    endif()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)  # the deepest first
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    string(APPEND uninstall "RMDir \"$INSTDIR\\${windows_folder}\"\n")
endforeach()
file(WRITE ${STAGE}/uninstall-files.nsh "${uninstall}")

execute_process(COMMAND ${MAKENSIS} -V2 -NOCD
                        -DVERSION=${VERSION} -DSTAGE=${STAGE} -DICON=${ICON}
                        -DLICENSE=${LICENSE} -DOUTFILE=${OUTFILE} ${SCRIPT}
                COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${OUTFILE} size)
math(EXPR megabytes "(${size} + 524288) / 1048576")
message(STATUS "Installer: ${OUTFILE} (${megabytes} MB)")

# The portable zip: no installing, so nothing to uninstall; the read-me with Windows' line ends.
set(portable ${STAGE}/portable/MidiTronkel)
file(MAKE_DIRECTORY ${portable})
file(COPY ${STAGE}/bin/ DESTINATION ${portable})
file(READ ${LICENSE} text)
string(REGEX REPLACE "\r?\n" "\r\n" text "${text}")
file(WRITE ${portable}/LICENSE.txt "${text}")
file(READ ${README} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REGEX REPLACE "\r?\n" "\r\n" text "${text}")
file(WRITE ${portable}/README.txt "${text}")
file(REMOVE ${ZIPFILE})
execute_process(COMMAND ${ZIP} -q -r -X -9 ${ZIPFILE} MidiTronkel
                WORKING_DIRECTORY ${STAGE}/portable COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${ZIPFILE} size)
math(EXPR megabytes "(${size} + 524288) / 1048576")
message(STATUS "Portable zip: ${ZIPFILE} (${megabytes} MB)")
