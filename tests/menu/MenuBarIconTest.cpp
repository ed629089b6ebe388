#include "MenuBarIcon.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <algorithm>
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
    {"Breeze, no colours", QColor("#eff0f1"), std::nullopt, Variant::outline},
    {"Breeze Dark, no colours", QColor("#31363b"), std::nullopt, Variant::outline},
};

TEST(MenuBarIcon, EverySymbolReadsAtTraySizesOnLightAndDarkPanels) {
    for (const Panel& panel : panels) {
        const Variant variant = MenuBarIcon::variantFor(panel.foreground);
        EXPECT_EQ(variant, panel.expected) << panel.name;
        // 32 as well: the status item hands its pixmaps up to that size to hosts without the theme.
        for (const int size : {16, 22, 24, 32}) {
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

// The theme icons as installed, drawn by each kind of host: as they are (hosts that recolour
// nothing), recoloured the GTK way (the symbolic foreground colour replaced by the panel's text
// colour; GTK's own wrapping stylesheet is beyond QSvgRenderer) and the KDE way (the
// current-color-scheme stylesheet replaced by the panel's colours, rendered by QSvgRenderer as
// KDE does).
enum class Host { asIs, gtk, kde };

struct ThemedPanel {
    const char* name;
    QColor background;
    QColor text;
};

QByteArray drawnBy(Host host, QByteArray svg, const ThemedPanel& panel) {
    switch (host) {
    case Host::asIs:
        return svg;
    case Host::gtk:
        return svg.replace("#bebebe", panel.text.name().toLatin1());
    case Host::kde: {
        static const QRegularExpression sheet(
            R"((<style[^>]*id="current-color-scheme"[^>]*>).*?(</style>))",
            QRegularExpression::DotMatchesEverythingOption);
        const QString colours = QStringLiteral(".ColorScheme-Text { color:%1; } "
                                               ".ColorScheme-Background { color:%2; }")
                                    .arg(panel.text.name(), panel.background.name());
        return QString::fromUtf8(svg)
            .replace(sheet, QStringLiteral("\\1") + colours + QStringLiteral("\\2"))
            .toUtf8();
    }
    }
    return svg;
}

// Pixels drawn in another colour than `ink` (antialiasing aside).
int foreignPixels(const QImage& image, const QColor& ink) {
    int foreign = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (seen.alpha() < 64)
                continue;
            foreign += std::abs(seen.red() - ink.red()) > 8 ||
                       std::abs(seen.green() - ink.green()) > 8 ||
                       std::abs(seen.blue() - ink.blue()) > 8;
        }
    }
    return foreign;
}

TEST(MenuBarIcon, ThemeIconsReadOnLightAndDarkPanelsDrawnAsIsOrRecoloured) {
    const QDir folder(QStringLiteral(NERIO_THEME_ICON_DIR));
    QStringList expected;
    for (const Case state :
         {Case::running, Case::starting, Case::stopped, Case::failed, Case::external})
        expected << MenuBarIcon::themeName(state) + QStringLiteral(".svg");
    QStringList installed = folder.entryList({QStringLiteral("*-symbolic.svg")}, QDir::Files);
    expected.sort();
    installed.sort();
    ASSERT_EQ(installed, expected);

    const std::vector<ThemedPanel> themed = {
        {"Breeze", QColor("#eff0f1"), QColor("#232629")},
        {"light grey", QColor("#f0f0f0"), QColor("#202020")},
        {"Breeze Dark", QColor("#31363b"), QColor("#eff0f1")},
        {"near black", QColor("#202020"), QColor("#f0f0f0")},
    };
    const std::vector<std::pair<Host, const char*>> hosts = {
        {Host::asIs, "as is"}, {Host::gtk, "GTK"}, {Host::kde, "KDE"}};
    for (const QString& name : installed) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray svg = file.readAll();
        for (const auto& [host, hostName] : hosts) {
            for (const ThemedPanel& panel : themed) {
                QSvgRenderer renderer(drawnBy(host, svg, panel));
                ASSERT_TRUE(renderer.isValid()) << name.toStdString() << " by " << hostName;
                for (const int size : {16, 22, 24}) {
                    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
                    image.fill(Qt::transparent);
                    QPainter painter(&image);
                    renderer.render(&painter);
                    painter.end();
                    // The glyph's strongest pixels, at least two strokes' worth, reach 3:1.
                    const Legibility seen = legibility(image, panel.background);
                    EXPECT_GE(seen.contrasting, 2 * size)
                        << name.toStdString() << " drawn " << hostName << " on " << panel.name
                        << " at " << size << " px";
                    // KDE's colours leave nothing but the glyph, like the panel's own icons.
                    if (host == Host::kde) {
                        EXPECT_EQ(foreignPixels(image, panel.text), 0)
                            << name.toStdString() << " on " << panel.name << " at " << size;
                    }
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
