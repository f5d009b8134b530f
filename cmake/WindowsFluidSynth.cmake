# FluidSynth for Windows, made from Debian's sources by tools/windows-fluidsynth.sh into the
# cache (or the folder MIDITRONKEL_WINDOWS_FLUIDSYNTH names). Where it is, the Windows program
# has the built-in synthesizer: the target windows_fluidsynth, its DLLs and those under it
# (MIDITRONKEL_FLUIDSYNTH_DLLS, to go beside the programs that use it) and the licences of what
# is in them (MIDITRONKEL_FLUIDSYNTH_LICENCES). Where it is not, the Windows program has none, as
# before.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache_home "$ENV{XDG_CACHE_HOME}")
else()
    set(cache_home "$ENV{HOME}/.cache")
endif()
set(MIDITRONKEL_WINDOWS_FLUIDSYNTH "${cache_home}/miditronkel/fluidsynth-2.3.1-mingw64"
    CACHE PATH "FluidSynth for Windows (tools/windows-fluidsynth.sh)")
set(prefix "${MIDITRONKEL_WINDOWS_FLUIDSYNTH}")
if(NOT EXISTS "${prefix}/miditronkel-fluidsynth.stamp")
    message(STATUS "No FluidSynth for Windows in ${prefix} (tools/windows-fluidsynth.sh): "
                   "no built-in synthesizer")
    return()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${prefix}/miditronkel-fluidsynth.stamp")

file(GLOB fluidsynth_dll "${prefix}/bin/libfluidsynth-*.dll")
add_library(windows_fluidsynth SHARED IMPORTED GLOBAL)
set_target_properties(windows_fluidsynth PROPERTIES
    IMPORTED_LOCATION "${fluidsynth_dll}"
    IMPORTED_IMPLIB "${prefix}/lib/libfluidsynth.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")
# What libfluidsynth needs at run time, and the terms of what is in them. glib's other parts
# (gio, gobject, gmodule, gthread) and what only they use (libffi, zlib) stay out.
set(MIDITRONKEL_FLUIDSYNTH_DLLS)
foreach(name libglib-2.0-0.dll libintl-8.dll libpcre2-8-0.dll)
    list(APPEND MIDITRONKEL_FLUIDSYNTH_DLLS "${prefix}/bin/${name}")
endforeach()
list(APPEND MIDITRONKEL_FLUIDSYNTH_DLLS "${fluidsynth_dll}")
set(MIDITRONKEL_FLUIDSYNTH_LICENCES)
foreach(name fluidsynth glib2.0 gettext pcre2)
    list(APPEND MIDITRONKEL_FLUIDSYNTH_LICENCES "${prefix}/share/licences/${name}.txt")
endforeach()
# libfluidsynth is linked against MinGW's C++ runtime DLLs, which a statically linked program
# (the core's tests) does not bring: they go beside such a program too.
set(fluidsynth_mingw_dlls)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
        file(REAL_PATH "${found}" found)
        list(APPEND fluidsynth_mingw_dlls "${found}")
    endif()
endforeach()
set(MIDITRONKEL_FLUIDSYNTH_BIN "${prefix}/bin")

# The soundfont the Windows program plays, installed beside it as on Linux the package's.
set(MIDITRONKEL_WINDOWS_SOUNDFONT /usr/share/sounds/sf2/TimGM6mb.sf2
    CACHE FILEPATH "The General MIDI soundfont that goes with the Windows program")

# Puts the DLLs with MinGW's runtime (and with SOUNDFONT the soundfont) beside a program of this
# build, so that it runs under Wine from the build folder as it does installed.
function(miditronkel_beside_fluidsynth target)
    cmake_parse_arguments(B "SOUNDFONT" "" "" ${ARGN})
    set(files ${MIDITRONKEL_FLUIDSYNTH_DLLS} ${fluidsynth_mingw_dlls})
    if(B_SOUNDFONT)
        list(APPEND files ${MIDITRONKEL_WINDOWS_SOUNDFONT})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endfunction()
