#pragma once

#include "Desktop.h"

namespace nerio {

// Opens through QDesktopServices: xdg-open or the desktop portal picks the application.
class QtDesktop : public Desktop {
public:
    void open(const QUrl& url) override;
};

} // namespace nerio
