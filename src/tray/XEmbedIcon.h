#pragma once

#include <QIcon>
#include <QPoint>
#include <QRasterWindow>

namespace nerio {

// The tray icon as a window docked in an X11 system tray. Unlike Qt's own tray icon, which
// settles once per process between the bus and XEmbed, it can dock again in any tray that
// appears later, whatever served the icon before.
class XEmbedIcon : public QRasterWindow {
    Q_OBJECT

public:
    explicit XEmbedIcon(QWindow* parent = nullptr);

    void setIcon(const QIcon& icon);

    // Asks the tray that owns the selection now to embed the icon; the tray maps it.
    void dock();

signals:
    // A button was pressed on the icon, at this point of the screen.
    void clicked(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QIcon icon_;
};

} // namespace nerio
