#pragma once

#include <QUrl>

namespace nerio {

// The user's desktop: opens a web address with the browser, a file with its default
// application, a folder in the file manager. Whether it worked is not reported.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual void open(const QUrl& url) = 0;
};

} // namespace nerio
