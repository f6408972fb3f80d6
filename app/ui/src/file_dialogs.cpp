/*
 * Shows modal Qt file dialogs behind IFileDialogProvider: one to pick an existing file to open,
 * one to choose a save path with a proposed name. Both return nothing when the dialog is cancelled
 * or nothing was chosen.
 */
#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace corvale::ui {

namespace {

std::optional<QString> run(QFileDialog& dialog)
{
    dialog.setSizeGripEnabled(true);
    // exec runs a local event loop until the dialog closes; any response other than Accepted gives
    // no path.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // Only the first selected file is used, and an empty first entry counts as no choice.
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front();
}

class QtFileDialogProvider final : public IFileDialogProvider {
public:
    std::optional<QString> openFile(QWidget* parent, QString const& title) override
    {
        QFileDialog dialog(parent, title);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Every entry except the . and .. links is listed.
        dialog.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
        return run(dialog);
    }

    std::optional<QString> saveFile(QWidget* parent, QString const& title, QString const& proposedName) override
    {
        QFileDialog dialog(parent, title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The proposed name is preselected in the save dialog.
        dialog.selectFile(proposedName);
        return run(dialog);
    }
};

} // namespace

// Returns a new provider that holds no state of its own.
std::unique_ptr<IFileDialogProvider> createFileDialogProvider()
{
    return std::make_unique<QtFileDialogProvider>();
}

} // namespace corvale::ui
