#include "ui_images.h"

#include <QtGlobal>

// Outside any namespace: the macro declares the resource's initialiser where
// it stands.
static void initUiImages()
{
    Q_INIT_RESOURCE(ui);
}

namespace corvale::ui {

void ensureUiImages()
{
    static const bool done = (initUiImages(), true);
    (void)done;
}

} // namespace corvale::ui
