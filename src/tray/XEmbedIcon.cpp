#include "XEmbedIcon.h"

#include <QMouseEvent>
#include <QPainter>

namespace nerio {

XEmbedIcon::XEmbedIcon(QWindow* parent)
    : QRasterWindow(parent) {
    // Qt's X11 platform gives a window of this name the tray's visual, asks the tray to dock it
    // when it is created, and maps it only once the tray has embedded it.
    setObjectName(QStringLiteral("QSystemTrayIconSysWindow"));
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    // The usual tray slot, also as the least size: trays that fit the slot to the window
    // read it from the size hints.
    resize(22, 22);
    setMinimumSize(QSize(22, 22));
}

void XEmbedIcon::setIcon(const QIcon& icon) {
    icon_ = icon;
    update();
}

void XEmbedIcon::dock() {
    // A new platform window is a new dock request, to whichever tray owns the selection now.
    destroy();
    show();
}

void XEmbedIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    icon_.paint(&painter, QRect(QPoint(), size()));
}

void XEmbedIcon::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        emit clicked(event->globalPosition().toPoint());
}

} // namespace nerio
