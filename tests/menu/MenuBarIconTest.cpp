#include "MenuBarIcon.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace nerio {
namespace {

using Case = SupervisorState::Case;

TEST(MenuBarIcon, SymbolFollowsTheStateCase) {
    const std::vector<std::pair<Case, const char*>> table = {
        {Case::running, "server.rack"},
        {Case::starting, "arrow.triangle.2.circlepath"},
        {Case::restarting, "arrow.triangle.2.circlepath"},
        {Case::stopped, "stop.circle"},
        {Case::failed, "exclamationmark.triangle"},
        {Case::external, "link"},
    };
    for (const auto& [state, name] : table)
        EXPECT_EQ(MenuBarIcon::symbolName(state), name) << name;
}

struct Rendered {
    QImage image;
    int light = 0; // opaque pixels that show on a dark panel
    int dark = 0;  // opaque pixels that show on a light panel
};

Rendered render(const QString& name, int size) {
    Rendered out;
    out.image = MenuBarIcon::symbol(name).pixmap(size, size).toImage();
    for (int y = 0; y < out.image.height(); ++y) {
        for (int x = 0; x < out.image.width(); ++x) {
            const QColor pixel = out.image.pixelColor(x, y);
            if (pixel.alpha() < 160)
                continue;
            if (pixel.lightness() > 170)
                ++out.light;
            else if (pixel.lightness() < 80)
                ++out.dark;
        }
    }
    return out;
}

// Every symbol must be drawn from the resources and stay visible on light and dark panels.
TEST(MenuBarIcon, EverySymbolRendersOnLightAndDarkPanels) {
    const QStringList names = {"server.rack", "arrow.triangle.2.circlepath", "stop.circle",
                               "exclamationmark.triangle", "link"};
    std::vector<QImage> images;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_FALSE(MenuBarIcon::symbol(name).isNull());
        for (const int size : {16, 22, 24}) {
            const Rendered rendered = render(name, size);
            ASSERT_EQ(rendered.image.size(), QSize(size, size));
            EXPECT_GE(rendered.light, size) << size;
            EXPECT_GE(rendered.dark, size) << size;
        }
        images.push_back(render(name, 22).image);
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j])
                << names[int(i)].toStdString() << " looks like " << names[int(j)].toStdString();
}

TEST(MenuBarIcon, UnknownSymbolIsNull) {
    EXPECT_TRUE(MenuBarIcon::symbol("no.such").isNull());
}

} // namespace
} // namespace nerio
