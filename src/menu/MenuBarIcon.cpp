#include "MenuBarIcon.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <array>

// Resources of a static library are only linked in when something names them.
static void initMenuIcons() {
    Q_INIT_RESOURCE(menu_icons);
}

namespace nerio {
namespace {

// The colour the drawings are made in; every variant replaces it.
constexpr QLatin1StringView drawnColour("#bebebe");
const QColor lightInk(0xf4, 0xf4, 0xf4);
const QColor darkInk(0x1a, 0x1a, 0x1a);

MenuBarIcon::Variant currentVariant = MenuBarIcon::Variant::outline;

QByteArray drawing(const QString& name) {
    static const bool loaded = (initMenuIcons(), true);
    (void)loaded;
    QFile file(QStringLiteral(":/nerio/icons/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The glyph alone: the drawing's own rim is for hosts that draw it as is, and every variant here
// brings its own colours.
QImage paint(const QByteArray& svg, const QColor& ink, int size) {
    QByteArray inked = svg;
    inked.replace(QByteArray(drawnColour.data(), drawnColour.size()), ink.name().toLatin1());
    QSvgRenderer renderer(inked);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QString glyph = QStringLiteral("glyph");
    if (!renderer.elementExists(glyph)) {
        renderer.render(&painter);
        return image;
    }
    const double scale = size / renderer.viewBoxF().width();
    const QRectF bounds = renderer.boundsOnElement(glyph);
    renderer.render(&painter, glyph, QRectF(bounds.topLeft() * scale, bounds.size() * scale));
    return image;
}

// The glyph's shape grown by `width` pixels in every direction, in `ink`: a rim that keeps light
// strokes apart from a light panel.
QImage rim(const QImage& glyph, const QColor& ink, int width) {
    QImage out(glyph.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    for (int y = 0; y < glyph.height(); ++y) {
        for (int x = 0; x < glyph.width(); ++x) {
            int alpha = 0;
            for (int dy = -width; dy <= width; ++dy)
                for (int dx = -width; dx <= width; ++dx)
                    if (glyph.valid(x + dx, y + dy))
                        alpha = std::max(alpha, qAlpha(glyph.pixel(x + dx, y + dy)));
            QColor colour = ink;
            colour.setAlpha(alpha);
            out.setPixelColor(x, y, colour);
        }
    }
    return out;
}

} // namespace

QString MenuBarIcon::symbolName(SupervisorState::Case state) {
    using Case = SupervisorState::Case;
    switch (state) {
    case Case::running:
        return QStringLiteral("server.rack");
    case Case::starting:
    case Case::restarting:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case Case::stopped:
        return QStringLiteral("stop.circle");
    case Case::failed:
        return QStringLiteral("exclamationmark.triangle");
    case Case::external:
        return QStringLiteral("link");
    }
    return QStringLiteral("stop.circle");
}

QString MenuBarIcon::themeName(const QString& symbol) {
    return QStringLiteral("com.nerio.admin.launcher-") + QString(symbol).replace(u'.', u'-') +
           QStringLiteral("-symbolic");
}

MenuBarIcon::Variant MenuBarIcon::variantFor(std::optional<QColor> foreground) {
    if (!foreground || !foreground->isValid())
        return Variant::outline;
    // Light text means a dark panel.
    return foreground->lightnessF() >= 0.5 ? Variant::light : Variant::dark;
}

void MenuBarIcon::setVariant(Variant variant) {
    currentVariant = variant;
}

MenuBarIcon::Variant MenuBarIcon::variant() {
    return currentVariant;
}

QImage MenuBarIcon::render(const QString& name, int size, Variant variant) {
    const QByteArray svg = drawing(name);
    if (svg.isEmpty() || size <= 0)
        return {};
    switch (variant) {
    case Variant::light:
        return paint(svg, lightInk, size);
    case Variant::dark:
        return paint(svg, darkInk, size);
    case Variant::outline:
        break;
    }
    const QImage glyph = paint(svg, lightInk, size);
    // One pixel per 16, as the drawing's own rim: thinner, it is lost beside larger shapes.
    QImage out = rim(glyph, darkInk, std::max(1, size / 16));
    QPainter painter(&out);
    painter.drawImage(0, 0, glyph);
    return out;
}

QIcon MenuBarIcon::symbol(const QString& name) {
    QIcon icon;
    for (const int size : std::array{16, 22, 24, 32, 48, 64}) {
        const QImage image = render(name, size, currentVariant);
        if (image.isNull())
            return {};
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace nerio
