/*
 * Renders this library's SVG images into pixmaps: the compiled-in resources are registered on
 * first use, each image is found by name under :/images and drawn at the size asked, and a pixmap
 * can be recoloured within its own shape.
 */
#include "common-ui/bundle_images.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// The images of this library (resources/common_ui.qrc). Outside any
// namespace: the macro declares the resource's initialiser where it stands.
static void initCommonUiImages()
{
    Q_INIT_RESOURCE(common_ui);
}

namespace {

void initResources()
{
    // A function-local static runs its initialiser on the first call only, so the resource is
    // registered once however many images are drawn.
    static const bool done = (initCommonUiImages(), true);
    (void)done;
}

} // namespace

QPixmap bundleImage(QString const& name, QSize size)
{
    initResources();
    QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(name));
    // An unknown name, or an empty size such as 0 by 28, gives a null pixmap rather than a blank
    // image.
    if (!renderer.isValid() || size.isEmpty())
        return {};
    QPixmap image(size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QPixmap applicationIcon(QSize size)
{
    return bundleImage(QStringLiteral("AppIcon"), size);
}

QPixmap tintedImage(QPixmap const& image, QColor const& tint)
{
    QPixmap result = image;
    QPainter painter(&result);
    // SourceIn keeps each pixel's alpha and takes the tint's colour, so the shape stays and only
    // its colour changes.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), tint);
    return result;
}
