# Values fixed at build time. Test and demo builds may override them on the
# command line; the shipped programs use these defaults.
set(NORVA_LAUNCHER_BUILD_IDENTITY "windows-x86_64-ambervoltic-beta-launcher-0.1.2-53caff6b4c76"
    CACHE STRING "Launcher build identity printed by --selfcheck")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/norva/build_config.h @ONLY)
