#pragma once

#include "Desktop.h"

#include <vector>

namespace nerio {

// Remembers what it was asked to open instead of opening it.
class FakeDesktop : public Desktop {
public:
    void open(const QUrl& url) override { opened.push_back(url); }

    std::vector<QUrl> opened;
};

} // namespace nerio
