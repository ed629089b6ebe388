#include "MenuView.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

namespace nerio {
namespace {

// Titles are shown as they are: an "&" is text, not a mnemonic.
QString displayed(const QString& title) {
    return QString(title).replace(u'&', QStringLiteral("&&"));
}

} // namespace

MenuView::MenuView(QMenu& menu, QObject* parent)
    : QObject(parent)
    , menu_(menu) {}

void MenuView::show(const std::vector<MenuEntry>& entries) {
    const auto sameSlot = [](const Slot& slot, const MenuEntry& entry) {
        return slot.kind == entry.kind && slot.command == entry.command;
    };

    const std::size_t n = shown_.size();
    const std::size_t m = entries.size();
    if (std::equal(shown_.begin(), shown_.end(), entries.begin(), entries.end(), sameSlot)) {
        for (std::size_t i = 0; i < m; ++i)
            update(*shown_[i].action, entries[i]);
        return;
    }

    // The set changed: keep the most slots the two lists share in the same order, so that
    // the actions around the change stay the objects they were.
    std::vector<std::size_t> common((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return common[i * (m + 1) + j];
    };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = sameSlot(shown_[i], entries[j]) ? at(i + 1, j + 1) + 1
                                                       : std::max(at(i + 1, j), at(i, j + 1));

    std::vector<QAction*> kept(m, nullptr);
    for (std::size_t i = 0, j = 0; i < n;) {
        if (j < m && sameSlot(shown_[i], entries[j])) {
            kept[j++] = shown_[i++].action;
        } else if (j < m && at(i, j + 1) >= at(i + 1, j)) {
            ++j;
        } else {
            // A command may still be running from this action (stopping the server serves the
            // event loop while it waits), so it is deleted later rather than at once.
            menu_.removeAction(shown_[i].action);
            shown_[i++].action->deleteLater();
        }
    }

    std::vector<Slot> next(m, Slot{});
    QAction* before = nullptr; // each new action goes in front of the one that follows it
    for (std::size_t j = m; j-- > 0;) {
        QAction* action = kept[j];
        if (action != nullptr) {
            update(*action, entries[j]);
        } else {
            action = create(entries[j]);
            menu_.insertAction(before, action);
        }
        next[j] = {entries[j].kind, entries[j].command, action};
        before = action;
    }
    shown_ = std::move(next);
}

QAction* MenuView::create(const MenuEntry& entry) {
    auto* action = new QAction(&menu_);
    if (entry.kind == MenuEntry::Kind::separator) {
        action->setSeparator(true);
        return action;
    }
    action->setCheckable(entry.kind == MenuEntry::Kind::checkItem);
    update(*action, entry);
    const MenuCommand command = entry.command;
    connect(action, &QAction::triggered, this, [this, command] { emit chosen(command); });
    return action;
}

void MenuView::update(QAction& action, const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::separator)
        return;
    // Compared with what the action shows now: Qt flips a check mark on its own when the
    // item is chosen, whatever the switch then comes to rest on.
    const QString text = displayed(entry.title);
    if (action.text() != text)
        action.setText(text);
    if (action.isEnabled() != entry.enabled)
        action.setEnabled(entry.enabled);
    if (action.isChecked() != entry.checked)
        action.setChecked(entry.checked);
    if (action.shortcut() != entry.shortcut)
        action.setShortcut(entry.shortcut);
}

} // namespace nerio
