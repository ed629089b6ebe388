#include "MenuBarIcon.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>

namespace nerio {
namespace {

using Case = SupervisorState::Case;
using Variant = MenuBarIcon::Variant;

TEST(MenuBarIcon, SymbolAndThemeNameFollowTheStateCase) {
    const std::vector<std::tuple<Case, const char*, const char*>> table = {
        {Case::running, "server.rack", "com.nerio.admin.launcher-server-rack-symbolic"},
        {Case::starting, "arrow.triangle.2.circlepath",
         "com.nerio.admin.launcher-arrow-triangle-2-circlepath-symbolic"},
        {Case::restarting, "arrow.triangle.2.circlepath",
         "com.nerio.admin.launcher-arrow-triangle-2-circlepath-symbolic"},
        {Case::stopped, "stop.circle", "com.nerio.admin.launcher-stop-circle-symbolic"},
        {Case::failed, "exclamationmark.triangle",
         "com.nerio.admin.launcher-exclamationmark-triangle-symbolic"},
        {Case::external, "link", "com.nerio.admin.launcher-link-symbolic"},
    };
    for (const auto& [state, symbol, theme] : table) {
        EXPECT_EQ(MenuBarIcon::symbolName(state), symbol) << symbol;
        EXPECT_EQ(MenuBarIcon::themeName(state), theme) << symbol;
    }
}

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Legibility {
    int strokes = 0;     // pixels the symbol covers at least half
    int contrasting = 0; // of those, the ones at 3:1 or more against the panel
};

Legibility legibility(const QImage& symbol, const QColor& panel) {
    QImage shown(symbol.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter(&shown).drawImage(0, 0, symbol);
    Legibility out;
    for (int y = 0; y < symbol.height(); ++y) {
        for (int x = 0; x < symbol.width(); ++x) {
            if (qAlpha(symbol.pixel(x, y)) < 128)
                continue;
            ++out.strokes;
            if (contrast(shown.pixelColor(x, y), panel) >= 3.0)
                ++out.contrasting;
        }
    }
    return out;
}

const QStringList symbols = {"server.rack", "arrow.triangle.2.circlepath", "stop.circle",
                             "exclamationmark.triangle", "link"};

// Each panel as a tray reports it: with the colour of its text, or without (XEmbed trays
// that set no colours), in which case the outline variant has to serve both.
struct Panel {
    const char* name;
    QColor background;
    std::optional<QColor> foreground;
    Variant expected;
};

const std::vector<Panel> panels = {
    {"light", QColor("#f0f0f0"), QColor("#202020"), Variant::dark},
    {"dark", QColor("#202020"), QColor("#f0f0f0"), Variant::light},
    {"light, no colours", QColor("#f0f0f0"), std::nullopt, Variant::outline},
    {"dark, no colours", QColor("#202020"), std::nullopt, Variant::outline},
};

TEST(MenuBarIcon, EverySymbolReadsAtTraySizesOnLightAndDarkPanels) {
    for (const Panel& panel : panels) {
        const Variant variant = MenuBarIcon::variantFor(panel.foreground);
        EXPECT_EQ(variant, panel.expected) << panel.name;
        for (const int size : {16, 22, 24}) {
            std::vector<QImage> images;
            for (const QString& name : symbols) {
                SCOPED_TRACE(std::string(panel.name) + ", " + name.toStdString() + " at " +
                             std::to_string(size));
                const QImage image = MenuBarIcon::render(name, size, variant);
                ASSERT_EQ(image.size(), QSize(size, size));
                const Legibility seen = legibility(image, panel.background);
                EXPECT_GE(seen.strokes, 3 * size);
                if (variant == Variant::outline)
                    // The rim carries the shape on a light panel, the strokes on a dark one.
                    EXPECT_GE(seen.contrasting * 3, seen.strokes) << seen.contrasting;
                else
                    EXPECT_EQ(seen.contrasting, seen.strokes);
                images.push_back(image);
            }
            // Five states, five shapes: no two may be confused at this size.
            for (std::size_t i = 0; i < images.size(); ++i) {
                for (std::size_t j = i + 1; j < images.size(); ++j) {
                    int differing = 0;
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x)
                            differing += images[i].pixel(x, y) != images[j].pixel(x, y);
                    EXPECT_GE(differing, 2 * size)
                        << panel.name << " at " << size << ": "
                        << symbols[qsizetype(i)].toStdString() << " looks like "
                        << symbols[qsizetype(j)].toStdString();
                }
            }
        }
    }
}

TEST(MenuBarIcon, IconFollowsTheChosenVariant) {
    for (const Variant variant : {Variant::dark, Variant::light, Variant::outline}) {
        MenuBarIcon::setVariant(variant);
        EXPECT_EQ(MenuBarIcon::icon(Case::running).pixmap(22, 22).toImage(),
                  MenuBarIcon::render("server.rack", 22, variant));
    }
}

TEST(MenuBarIcon, UnknownSymbolIsNull) {
    EXPECT_TRUE(MenuBarIcon::symbol("no.such").isNull());
    EXPECT_TRUE(MenuBarIcon::render("no.such", 16, Variant::light).isNull());
}

} // namespace
} // namespace nerio
