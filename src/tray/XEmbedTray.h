#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QObject>
#include <optional>

namespace nerio {

// The X11 system tray (the XEmbed protocol) of the display the launcher runs on.
class XEmbedTray : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Follows the tray from now on: a tray taking the selection or going away ends in
    // trayChanged(), the same tray publishing other colours in coloursChanged(), once Qt has
    // seen the event too.
    explicit XEmbedTray(QObject* parent = nullptr);
    ~XEmbedTray() override;

    // A tray owns the _NET_SYSTEM_TRAY_S<screen> selection. False off X11.
    static bool present();

    // The colour the tray draws its text in, from its _NET_SYSTEM_TRAY_COLORS; none when there
    // is no tray or it does not say.
    static std::optional<QColor> foreground();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void trayChanged();
    void coloursChanged();

private:
    void watchOwner();

    quint32 selection_ = 0;
    quint32 manager_ = 0;
    quint32 colours_ = 0;
    quint32 owner_ = 0;
    bool pending_ = false;
};

} // namespace nerio
