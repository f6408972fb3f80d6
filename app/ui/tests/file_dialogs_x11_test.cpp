// The desktop's open and save panels, answered as a customer would: a file
// chosen, a place to save at, or cancelled.
#include "ui/file_dialogs.h"

#include <QFileDialog>

#include "fixtures/temp_dir.h"
#include "ui_test_support.h"

using namespace corvale::ui;
using namespace std::chrono_literals;

namespace {

// Once the panel runs, checks it and answers with `answer`, or cancels it.
void answerPanel(std::function<void(QFileDialog&)> check, std::optional<QString> answer)
{
    // The timer has no parent and is started before the blocking open or save call. It keeps
    // firing inside that call's modal loop, and it deletes itself through deleteLater once it has
    // found the panel.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        // Until the blocking call has put the panel up, there is no modal widget, or it is not yet
        // visible. The tick then returns and waits for the next one, 20 ms later.
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel || !panel->isVisible())
            return;
        // Stopping before check and the answer keeps a later tick from handling the same panel a
        // second time while accept or reject is closing it.
        poll->stop();
        poll->deleteLater();
        check(*panel);
        if (answer) {
            // The file is selected first so that accepting hands back exactly this path as the
            // panel's result.
            panel->selectFile(*answer);
            QMetaObject::invokeMethod(panel, "accept"); // as the panel's own button does
        } else {
            panel->reject();
        }
    });
    poll->start(20);
}

} // namespace

TEST(FileDialogs, TheOpenPanelAnswersAnExistingFileOrNothing)
{
    uitest::application();
    fixtures::TempDir dir;
    const auto file = dir.path() / "report.pdf";
    fixtures::writeFile(file, "%PDF");
    auto panels = createFileDialogProvider();
    // Each pass arms a fresh poll. The first pass chooses the file and must get its path back. The
    // second cancels and must get a result that tests false.
    for (const bool choose : {true, false}) {
        SCOPED_TRACE(choose);
        bool checked = false;
        answerPanel(
            [&](QFileDialog& panel) {
                checked = true;
                EXPECT_EQ(panel.windowTitle(), QStringLiteral("File Transfer"));
                EXPECT_EQ(panel.acceptMode(), QFileDialog::AcceptOpen);
                EXPECT_EQ(panel.fileMode(), QFileDialog::ExistingFile);
                EXPECT_FALSE(panel.filter().testFlag(QDir::Hidden));
                EXPECT_TRUE(panel.isSizeGripEnabled());
            },
            choose ? std::optional(QString::fromStdString(file.string())) : std::nullopt);
        // openFile blocks in the panel's loop until the poll answers. checked proves the panel was
        // really shown and inspected before the call returned.
        const auto chosen = panels->openFile(nullptr, QStringLiteral("File Transfer"));
        EXPECT_TRUE(checked);
        if (choose) {
            EXPECT_EQ(chosen, QString::fromStdString(file.string()));
        } else {
            EXPECT_FALSE(chosen);
        }
    }
}

TEST(FileDialogs, TheSavePanelProposesTheNameAndAnswersWhereToSave)
{
    uitest::application();
    fixtures::TempDir dir;
    const QString target = QString::fromStdString((dir.path() / "saved.zip").string());
    auto panels = createFileDialogProvider();
    QStringList proposed;
    // The check runs before the answer replaces the selection, so it captures the name the panel
    // proposes.
    answerPanel([&](QFileDialog& panel) { proposed = panel.selectedFiles(); }, target);
    EXPECT_EQ(panels->saveFile(nullptr, QStringLiteral("File Transfer"), QStringLiteral("b.zip")), target);
    ASSERT_EQ(proposed.size(), 1);
    // Only the ending is compared, because the test does not fix the directory the panel starts
    // in.
    EXPECT_TRUE(proposed.front().endsWith(QStringLiteral("/b.zip")));

    // The second save is cancelled. The panel must still be in save mode, and the provider must
    // give a result that tests false.
    answerPanel([](QFileDialog& panel) { EXPECT_EQ(panel.acceptMode(), QFileDialog::AcceptSave); }, std::nullopt);
    EXPECT_FALSE(panels->saveFile(nullptr, QStringLiteral("File Transfer"), QStringLiteral("b.zip")));
}
