/*
 * Paints a flat push button as a filled rounded shape, with its icon and text centred inside
 * padding. The fill starts as the green colour and is dimmed when the button is disabled.
 */
#include "ui/rounded_colored_button.h"

#include <QPainter>
#include <QPainterPath>

namespace corvale::ui {

QColor systemGreenColor()
{
    return QColor(52, 199, 89);
}

QColor systemRedColor()
{
    return QColor(255, 59, 48);
}

RoundedColoredButton::RoundedColoredButton(QWidget* parent) : QPushButton(parent), bgColor_(systemGreenColor())
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void RoundedColoredButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // A radius of half the width fully rounds the ends. For a 40×24 button the radius of 20 is
    // larger than the height allows, and Qt clamps it, which gives a capsule shape.
    const double radius = bounds.width() / 2;
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    QColor fill = currentFillColor();
    // When the button is disabled, the fill keeps 45% of its alpha. An opaque fill becomes alpha
    // 0.45.
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.45);
    painter.fillPath(shape, fill);

    // The padding shrinks the rectangle on every side. The icon and the text are both centred in
    // this inner rectangle.
    const QRectF content = bounds.adjusted(horizontalImagePadding_, verticalImagePadding_, -horizontalImagePadding_,
                                           -verticalImagePadding_);
    if (!icon().isNull()) {
        // The icon never grows past its set size and is shrunk to fit the padded area. A 32×32
        // icon in a 20×20 area is drawn at 20×20.
        const QSize size = iconSize().boundedTo(content.size().toSize());
        const QRect target(QPoint(int(content.center().x() - size.width() / 2.0),
                                  int(content.center().y() - size.height() / 2.0)),
                           size);
        icon().paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
    if (!text().isEmpty()) {
        painter.setPen(foreColor_);
        painter.drawText(content, Qt::AlignCenter, text());
    }
}

} // namespace corvale::ui
