#pragma once
// A round push button with colours of its own: the call window's accept,
// microphone and hang-up buttons and its two muted indicators. It fills a
// rounded rectangle whose corner radius is half its width (a circle when the
// button is square) with the background colour, or the highlight colour
// while pressed, and draws its icon inside the paddings and its title in the
// foreground colour. Setting a colour or padding only stores it; it shows
// with the next drawing.

#include <QColor>
#include <QPushButton>

namespace corvale::ui {

class RoundedColoredButton : public QPushButton {
public:
    explicit RoundedColoredButton(QWidget* parent = nullptr);

    QColor bgColor() const { return bgColor_; }
    void setBgColor(QColor color) { bgColor_ = color; }
    QColor foreColor() const { return foreColor_; }
    void setForeColor(QColor color) { foreColor_ = color; }
    QColor highlightColor() const { return highlightColor_; }
    void setHighlightColor(QColor color) { highlightColor_ = color; }
    double verticalImagePadding() const { return verticalImagePadding_; }
    void setVerticalImagePadding(double padding) { verticalImagePadding_ = padding; }
    double horizontalImagePadding() const { return horizontalImagePadding_; }
    void setHorizontalImagePadding(double padding) { horizontalImagePadding_ = padding; }

    // The colour the button is filled with now.
    QColor currentFillColor() const { return isDown() ? highlightColor_ : bgColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor bgColor_;
    QColor foreColor_ = Qt::white;
    QColor highlightColor_ = Qt::black;
    double verticalImagePadding_ = 0;
    double horizontalImagePadding_ = 0;
};

// The desktop's own green and red, as the call window uses them.
QColor systemGreenColor();
QColor systemRedColor();

} // namespace corvale::ui
