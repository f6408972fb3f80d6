#pragma once
// The session window's own images (resources/ui.qrc), which bundleImage()
// finds once they are registered.

namespace corvale::ui {

// Registers them; cheap after the first call.
void ensureUiImages();

} // namespace corvale::ui
