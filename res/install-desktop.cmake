# Run by cmake --install: writes the menu entry and its launcher with the paths of the
# prefix in force at install time (CMAKE_INSTALL_PREFIX then, which --prefix sets),
# into DESTDIR when that is set. DESTDIR only moves the files; the paths written in
# them are those the installed files will have once DESTDIR's tree is in place.
#
# Set before this runs (res/install.cmake does): FYX_RES_DIR, the folder of the
# templates, and FYX_BINDIR, FYX_LIBEXECDIR and FYX_DATADIR as GNUInstallDirs gives
# them, each relative to the prefix or absolute.

# The full path of an installation folder.
function(fyx_installed_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# `text` as one word of the POSIX shell: in single quotes, each ' as '\''.
function(fyx_shell_word out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# `path` as the program of a desktop entry's Exec key: in double quotes when it holds
# a character the Exec syntax reserves, a % doubled, and every backslash doubled
# again since the key's value is a string with escapes of its own.
function(fyx_exec_program out path)
  if(path MATCHES "[ \t\"'\\\\<>~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" path "${path}")
    set(path "\"${path}\"")
  endif()
  string(REPLACE "%" "%%" path "${path}")
  string(REPLACE "\\" "\\\\" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Writes `template` configured into `dir` (a full installation path) as `name`.
function(fyx_install_configured template dir name)
  set(file "$ENV{DESTDIR}${dir}/${name}")
  message(STATUS "Installing: ${file}")
  configure_file("${template}" "${file}" @ONLY FILE_PERMISSIONS ${ARGN})
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

if(CMAKE_INSTALL_PREFIX MATCHES "\n")
  message(FATAL_ERROR "The installation prefix holds a line break: a menu entry cannot name it")
endif()

fyx_installed_dir(fyx_bin "${FYX_BINDIR}")
fyx_installed_dir(fyx_libexec "${FYX_LIBEXECDIR}/fyx")
fyx_installed_dir(fyx_applications "${FYX_DATADIR}/applications")

fyx_shell_word(FYX_INSTALLED_BINARY_WORD "${fyx_bin}/fyx")
fyx_exec_program(FYX_DESKTOP_EXEC "${fyx_libexec}/fyx-desktop")

fyx_install_configured("${FYX_RES_DIR}/fyx-desktop.in" "${fyx_libexec}" fyx-desktop
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
fyx_install_configured("${FYX_RES_DIR}/fyx.desktop.in" "${fyx_applications}" fyx.desktop
  OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
