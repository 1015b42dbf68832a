# The packages the build finds. A package that is missing stops the configure step with one line
# that names it and the Debian package that brings it (scripts/setup.sh installs them all).
#
#   watcher_require(<package> "<debian package>..." [find_package arguments...])
#   watcher_require_libzip()   (the imported target libzip::zip)
macro(watcher_require package debian)
    find_package(${package} ${ARGN} QUIET)
    if(NOT ${package}_FOUND)
        message(FATAL_ERROR "${package} not found: install the Debian package(s) ${debian} "
            "(scripts/setup.sh installs them)")
    endif()
endmacro()

# libzip through its pkg-config file. Debian's CMake package of libzip also imports the libzip
# tool programs (zipcmp, zipmerge, ziptool: three packages of their own that nothing here uses)
# and stops the configure step when one of them is not installed.
function(watcher_require_libzip)
    find_package(PkgConfig QUIET)
    if(NOT PKG_CONFIG_FOUND)
        message(FATAL_ERROR "pkg-config not found: install the Debian package pkg-config "
            "(scripts/setup.sh installs it)")
    endif()
    pkg_check_modules(LIBZIP QUIET IMPORTED_TARGET GLOBAL libzip)
    if(NOT LIBZIP_FOUND)
        message(FATAL_ERROR "libzip not found (pkg-config libzip): install the Debian package "
            "libzip-dev (scripts/setup.sh installs it)")
    endif()
    add_library(libzip::zip ALIAS PkgConfig::LIBZIP)
endfunction()
