# Installs a desktop entry whose Exec names the installed launcher, so that it works wherever
# the bundle was put (the prefix is only known at install time). Set before including:
#   NERIO_DESKTOP_ENTRY     the entry to start from (Exec=nerio-admin-launcher)
#   NERIO_DESKTOP_CONTENTS  the bundle's Contents folder; relative to the prefix unless absolute
#   NERIO_DESKTOP_ICON      an icon file relative to Contents, or an icon theme name (no slash)
#   NERIO_DESKTOP_FOLDER    where the entry goes; relative to the prefix unless absolute
get_filename_component(contents "${NERIO_DESKTOP_CONTENTS}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
get_filename_component(folder "${NERIO_DESKTOP_FOLDER}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
set(executable "${contents}/MacOS/nerio-admin-launcher")
# Desktop Entry quoting: inside double quotes, ", `, $ and \ take a backslash, and a backslash
# is itself escaped once more at the string level; % is written %%.
string(REPLACE "\\" "\\\\\\\\" quoted "${executable}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(icon "${NERIO_DESKTOP_ICON}")
if(icon MATCHES "/")
    set(icon "${contents}/${icon}")
endif()

file(READ "${NERIO_DESKTOP_ENTRY}" entry)
string(REPLACE "Exec=nerio-admin-launcher" "Exec=\"${quoted}\"" entry "${entry}")
string(REPLACE "Icon=com.nerio.admin.launcher" "Icon=${icon}" entry "${entry}")
file(WRITE "$ENV{DESTDIR}${folder}/com.nerio.admin.launcher.desktop" "${entry}")
message(STATUS "Installing: $ENV{DESTDIR}${folder}/com.nerio.admin.launcher.desktop")
