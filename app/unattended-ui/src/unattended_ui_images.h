#pragma once
// The menu-bar process's images ("MenuBar" and the About window's), among
// the bundle's images (common-ui/bundle_images.h) once this has run.

namespace corvale::unattended {

void ensureUnattendedUiImages();

} // namespace corvale::unattended
