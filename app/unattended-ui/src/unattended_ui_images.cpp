#include "unattended_ui_images.h"

#include <QtGlobal>

// Outside any namespace: the macro declares the resource's initialiser where
// it stands.
static void initUnattendedUiImages()
{
    Q_INIT_RESOURCE(unattended_ui);
}

namespace corvale::unattended {

void ensureUnattendedUiImages()
{
    static const bool done = (initUnattendedUiImages(), true);
    (void)done;
}

} // namespace corvale::unattended
