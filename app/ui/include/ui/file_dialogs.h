#pragma once
// The panels the chat window asks for files with: an open panel for the
// customer's upload and a save panel for an incoming file. Both run modally
// and answer the chosen path, or nothing when the customer cancelled. Tests
// give the window scripted panels. Main thread only.

#include <memory>
#include <optional>

#include <QString>

class QWidget;

namespace corvale::ui {

class IFileDialogProvider {
public:
    virtual ~IFileDialogProvider() = default;

    // One existing file, not a folder; hidden files not listed.
    virtual std::optional<QString> openFile(QWidget* parent, QString const& title) = 0;
    // Where to save a file, proposing `proposedName`.
    virtual std::optional<QString> saveFile(QWidget* parent, QString const& title, QString const& proposedName) = 0;
};

// The desktop's file dialogs.
std::unique_ptr<IFileDialogProvider> createFileDialogProvider();

} // namespace corvale::ui
