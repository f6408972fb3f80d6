#pragma once
// The application's images by name ("Tick", "Cross", "phone_up", ...), as the
// bundle's image resources. Each is a drawing (":/images/<name>.svg" among
// the Qt resources of the libraries that ship images), rendered at the size
// asked for.

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

// The image `name` at `size`; a null pixmap when there is none.
QPixmap bundleImage(QString const& name, QSize size);

// The application's icon, shown on the prompts ("AppIcon").
QPixmap applicationIcon(QSize size = QSize(64, 64));

// `image` with every painted pixel in `tint`, its transparency kept.
QPixmap tintedImage(QPixmap const& image, QColor const& tint);
