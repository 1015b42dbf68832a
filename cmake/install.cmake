# Where `cmake --install <build dir> [--prefix DIR]` puts things: the module library and the
# platform stand-ins it loads in lib/ (CMAKE_INSTALL_LIBDIR), the host program in bin/. Installed,
# each library finds the others beside itself and the host finds them (and the module it loads by
# default) in lib/, so the installed tree needs no build tree and no LD_LIBRARY_PATH.
include(GNUInstallDirs)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH WATCHER_BIN_TO_LIB "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set(WATCHER_HOST_INSTALL_RPATH "$ORIGIN/${WATCHER_BIN_TO_LIB}")
