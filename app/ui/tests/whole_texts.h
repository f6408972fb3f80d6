#pragma once
// Whether a window shows its texts whole: every visible label and button
// with a text is at least as large as the text needs (a wrapping label as
// high as its lines at its width) and lies inside each widget that holds it,
// up to the window. Content that a scroll area scrolls is measured against
// its own row, not the scrolled view.

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QWidget>

namespace uitest {

namespace detail {

// Whether `widget` lies inside every widget that holds it, up to `window`.
inline bool insideItsHolders(QWidget const* widget, QWidget const* window)
{
    for (QWidget const* child = widget; child != window && child->parentWidget(); child = child->parentWidget()) {
        QWidget const* holder = child->parentWidget();
        // A scrolled view's rows may lie outside it; each row is checked itself.
        if (auto const* area = qobject_cast<QAbstractScrollArea const*>(holder->parentWidget());
            area && area->viewport() == holder)
            return true;
        if (!holder->rect().contains(child->geometry()))
            return false;
    }
    return true;
}

inline std::string describe(QWidget const* widget, QString const& text, QSize has, QSize needs)
{
    return QStringLiteral("%1 '%2': %3x%4, needs %5x%6")
        .arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                            : widget->objectName(),
             text)
        .arg(has.width())
        .arg(has.height())
        .arg(needs.width())
        .arg(needs.height())
        .toStdString();
}

} // namespace detail

// The texts of `window` that do not show whole, each as "<name> '<text>':
// <size>, needs <size>"; empty when all do.
inline std::vector<std::string> clippedTexts(QWidget* window)
{
    std::vector<std::string> clipped;
    const auto check = [&](QWidget* widget, QString const& text, QSize needs) {
        const QSize has = widget->size();
        if (has.width() < needs.width() || has.height() < needs.height() ||
            !detail::insideItsHolders(widget, window))
            clipped.push_back(detail::describe(widget, text, has, needs));
    };
    for (auto* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty())
            continue;
        check(label, label->text(),
              label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->minimumSizeHint());
    }
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty())
            continue;
        check(button, button->text(), button->minimumSizeHint());
    }
    return clipped;
}

} // namespace uitest
