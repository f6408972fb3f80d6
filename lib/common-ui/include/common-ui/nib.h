#pragma once
// Interface files ("nibs"), built in code.
//
// A window or view is made from the nib of its name: the nib's builder makes
// the widget tree and gives each outlet's widget the outlet's name as its
// object name, so that the controller finds it (WindowController::outlet).
// Builders register themselves, in the file of the controller that uses them:
//
//   const NibRegistration kNib("VoIPWindowController", [] { return buildCallWindow(); });
//
// Main thread only (widgets are made there).

#include <functional>
#include <memory>
#include <string>

class QWidget;

using NibBuilder = std::function<std::unique_ptr<QWidget>()>;

// Registers `builder` under `name` for the life of the process; a later
// registration of the same name replaces it.
class NibRegistration {
public:
    NibRegistration(std::string name, NibBuilder builder);
};

// A new widget tree from the nib `name`; null when no nib has that name.
std::unique_ptr<QWidget> loadNib(std::string const& name);
