# Installs the desktop entry with Exec and Icon naming the installed bundle, so that it works
# wherever the bundle was put (the prefix is only known at install time).
set(contents "${CMAKE_INSTALL_PREFIX}/${NERIO_BUNDLE_DIR}")
set(executable "${contents}/MacOS/nerio-admin-launcher")
# Desktop Entry quoting: inside double quotes, ", `, $ and \ take a backslash, and a backslash
# is itself escaped once more at the string level; % is written %%.
string(REPLACE "\\" "\\\\\\\\" quoted "${executable}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")

file(READ "${NERIO_DESKTOP_ENTRY}" entry)
string(REPLACE "Exec=nerio-admin-launcher" "Exec=\"${quoted}\"" entry "${entry}")
string(REPLACE "Icon=com.nerio.admin.launcher"
               "Icon=${contents}/Resources/icons/com.nerio.admin.launcher.svg" entry "${entry}")
file(WRITE "$ENV{DESTDIR}${contents}/Resources/com.nerio.admin.launcher.desktop" "${entry}")
message(STATUS "Installing: $ENV{DESTDIR}${contents}/Resources/com.nerio.admin.launcher.desktop")
