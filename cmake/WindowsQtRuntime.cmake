# The Windows program against a Qt built for Windows (tools/windows-qt.sh), configured with that
# Qt's own lib/cmake/Qt6/qt.toolchain.cmake and QT_HOST_PATH=/usr. What the program needs beside
# it on a Windows machine: Qt's DLLs, the platform and style plugins in folders of their own, and
# MinGW's C++ runtime. Installed with the program (into the installer's folder); at build and
# test time the programs of this build run under Wine with these folders on WINEPATH.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
# The program's icon goes in as a Windows resource (app/windows).
enable_language(RC)

set(MIDITRONKEL_QT_DLLS $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
set(MIDITRONKEL_QT_PLATFORM_PLUGIN $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
# Without it Qt draws in its classic style of the nineties.
set(MIDITRONKEL_QT_STYLE_PLUGIN $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)

# MinGW's runtime, as the compiler finds it (Debian: the posix thread model's folder).
set(MIDITRONKEL_MINGW_DLLS)
set(mingw_dirs)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${name} is")
    endif()
    file(REAL_PATH "${found}" found)
    list(APPEND MIDITRONKEL_MINGW_DLLS ${found})
    get_filename_component(dir "${found}" DIRECTORY)
    list(APPEND mingw_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES mingw_dirs)

install(FILES ${MIDITRONKEL_QT_DLLS} ${MIDITRONKEL_MINGW_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
# The built-in synthesizer's FluidSynth and what it needs, the soundfont it plays, and their terms.
if(TARGET windows_fluidsynth)
    install(FILES ${MIDITRONKEL_FLUIDSYNTH_DLLS} ${MIDITRONKEL_WINDOWS_SOUNDFONT}
            DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${MIDITRONKEL_FLUIDSYNTH_LICENCES} DESTINATION ${CMAKE_INSTALL_BINDIR}/licences)
    install(FILES /usr/share/doc/timgm6mb-soundfont/copyright
            DESTINATION ${CMAKE_INSTALL_BINDIR}/licences RENAME timgm6mb-soundfont.txt)
endif()
install(FILES ${MIDITRONKEL_QT_PLATFORM_PLUGIN} DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
install(FILES ${MIDITRONKEL_QT_STYLE_PLUGIN} DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)

# Runs a Windows program of this build under Wine: Qt's and MinGW's DLLs on its path, Qt's
# plugins found beside Qt's DLLs, the offscreen platform unless one is chosen (the help picture
# is drawn at build time, where there may be no display), with a font folder, which the
# offscreen platform needs. A Wine prefix of the build's own unless WINEPREFIX is set.
get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(wine_path "${qt_prefix}/bin" ${mingw_dirs})
if(TARGET windows_fluidsynth)
    list(APPEND wine_path "${MIDITRONKEL_FLUIDSYNTH_BIN}")
endif()
list(TRANSFORM wine_path PREPEND "Z:")
string(REPLACE "/" "\\" wine_path "${wine_path}")
set(MIDITRONKEL_WINE_PATH "${wine_path}")
set(MIDITRONKEL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
