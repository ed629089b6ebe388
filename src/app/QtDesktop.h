#pragma once

#include "Desktop.h"

namespace nerio {

// Opens through QDesktopServices: xdg-open or the desktop portal picks the application.
class QtDesktop : public Desktop {
public:
    void open(const QUrl& url) override;

    // Hands the address to the browser as written, host letter case included.
    static void openInBrowser(const QString& address);
};

} // namespace nerio
