// The preview window and its overlays: the buttons, the comment limit, saving to disk.
#include "social_server.h"

#include <social/overlays.h>
#include <social/preview_window.h>

#include <settings/local_settings.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace social_testing;

namespace {

// Draws a 600 x 300 graph: a white header band closed by a grey line, then a blue zigzag. Tests
// compare window and file sizes with these dimensions, so a change here also changes the sizes
// they expect.
QPixmap picture()
{
    QPixmap pm(600, 300);
    pm.fill(QColor("#f4f8fb"));
    QPainter p(&pm);
    p.fillRect(0, 0, 600, 47, Qt::white);
    p.setPen(QColor("#969696"));
    p.drawLine(0, 46, 600, 46);
    p.drawPixmap(11, 9, QPixmap(":/SocialUploader/snapshot_header.png"));
    p.setPen(QPen(QColor("#31a5f6"), 2));
    // The segments join because one ends at the height where the next begins: at x = 0 the line
    // runs from y 280 to 280 - 130 = 150, at x = 10 from 150 to 280 - 60 = 220. The remainder
    // keeps y between 81 and 280, clear of the header.
    for (int x = 0; x < 580; x += 10)
        p.drawLine(10 + x, 280 - (x * 13 % 200), 20 + x, 280 - ((x + 10) * 13 % 200));
    return pm;
}

// Gives a test its own settings object, which the windows take as a raw pointer. A window local to
// the test body is destroyed before the fixture, so the pointer outlives its use.
class Preview : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, which would otherwise run
        // with null settings.
        ASSERT_TRUE(world().ready);
        settings = std::make_unique<CLocalSettings>();
    }
    std::unique_ptr<CLocalSettings> settings;
};

// The expected size comes from the minimum, not the picture: 600 + 38 = 638 and 300 + 77 = 377
// both fall short of 695 x 500, and expandedTo() takes the larger value in each dimension.
TEST_F(Preview, ShowsOnlyTheTwitterAndSaveButtons)
{
    PreviewWindow w(picture(), nullptr, settings.get());
    // Nothing here calls show(), so the window has to show itself on construction. The visibility
    // checks depend on that, because isVisible() is false for a button whose window is hidden.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), "Zorvane Snapshot");
    EXPECT_FALSE(w.findChild<QPushButton*>("shareOnFacebook")->isVisible());
    EXPECT_TRUE(w.findChild<QPushButton*>("shareOnTwitter")->isVisible());
    EXPECT_TRUE(w.findChild<QPushButton*>("saveToDisk")->isVisible());
    EXPECT_EQ(w.findChild<QPushButton*>("shareOnTwitter")->size(), QSize(159, 34));
    EXPECT_EQ(w.findChild<QPushButton*>("saveToDisk")->size(), QSize(150, 34));
    // The client area is the snapshot plus 38 x 77.
    EXPECT_EQ(w.size(), QSize(638, 377).expandedTo(QSize(695, 500)));
    QTest::qWait(150);
    w.grab().save(QString(ZV_GUI_PICTURE_DIR "/social_preview.png"));
    // A spy records signals from its construction on, so it has to exist before the key press. The
    // exact count also rules out a second emission.
    QSignalSpy closed(&w, &PreviewWindow::closed);
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(Preview, CommentOverlayKeepsTheFirst115Characters)
{
    PreviewWindow w(picture(), nullptr, settings.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The slot is called directly, which also works for the Facebook share further down, whose
    // button is hidden and cannot be clicked.
    w.shareOnTwitterClicked();
    auto* overlay = w.findChild<CommentOverlay*>("CommentOverlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->size(), w.size());
    auto* edit = overlay->findChild<QPlainTextEdit*>("comment");
    EXPECT_EQ(edit->toPlainText(), "#zorvane");
    QString pasted;
    // The running numbers make the text differ from place to place, so keeping the wrong 115
    // characters would be noticed. Ten pieces of 10 characters and ten of 11 give 210, which is
    // then cut to 200.
    for (int i = 0; pasted.size() < 200; ++i)
        pasted += QString("traffic %1 ").arg(i);
    pasted = pasted.left(200);
    // With the default tag selected, the insertion replaces it, so the expected text is simply the
    // start of the pasted one.
    edit->selectAll();
    edit->insertPlainText(pasted);  // as a paste does
    EXPECT_EQ(edit->toPlainText(), pasted.left(115));
    // Cutting the text must leave the cursor at its end, where the user goes on typing.
    EXPECT_EQ(edit->textCursor().position(), 115);
    // The text is already at the limit, so one more typed character has to be dropped rather than
    // push out an old one.
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ(edit->toPlainText(), pasted.left(115));
    QSignalSpy shared(&w, &PreviewWindow::twitterShare);
    QTest::qWait(600);  // the fade-in, for the picture
    w.grab().save(QString(ZV_GUI_PICTURE_DIR "/social_comment_115.png"));
    QTest::mouseClick(overlay->findChild<QPushButton*>("share"), Qt::LeftButton);
    ASSERT_EQ(shared.count(), 1);
    EXPECT_EQ(shared[0][0].toString(), pasted.left(115));

    // Facebook's limit is 63206; Escape cancels the overlay and the window stays.
    w.shareOnFacebookClicked();
    // The Twitter overlay may still be a child under the same object name, so the last match is
    // taken to get the newest one.
    auto* fb = w.findChildren<CommentOverlay*>("CommentOverlay").last();
    auto* fbEdit = fb->findChild<QPlainTextEdit*>("comment");
    fbEdit->selectAll();
    fbEdit->insertPlainText(QString(70000, 'a'));
    EXPECT_EQ(fbEdit->toPlainText().size(), 63206);
    QSignalSpy closed(&w, &PreviewWindow::closed);
    // The key goes to the overlay's editor. In the first test Escape went to the window itself and
    // closed it; here the overlay must use it up.
    QTest::keyClick(fbEdit, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(Preview, ProposesTheFirstFreeNameAndRemembersTheFolderAcrossARestart)
{
    QTemporaryDir first, second;
    // With zorvane.png and zorvane1.png taken, the next free number is 2. The empty second folder
    // gets the bare name. Proposals carry no suffix, although the check for taken names has to
    // consider it.
    for (const char* name : {"zorvane.png", "zorvane1.png"}) {
        QFile f(first.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(PreviewWindow::proposedSnapshotPath(first.path()), QDir(first.path()).absolutePath() + "/zorvane2");
    EXPECT_EQ(PreviewWindow::proposedSnapshotPath(second.path()), QDir(second.path()).absolutePath() + "/zorvane");
    settings->setSnapshotFolder(first.path());

    PreviewWindow w(picture(), nullptr, settings.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QString proposed;
    QStringList filters;
    QTimer answer;
    // The save dialog blocks the click that opens it until it is closed, so the answer has to come
    // from a timer started beforehand and served by the dialog's own event loop.
    QObject::connect(&answer, &QTimer::timeout, &w, [&] {
        // No modal file dialog is open during the first ticks; the handler then returns and tries
        // again 20 ms later.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        proposed = edit->text();
        filters = dialog->nameFilters();
        // Typed as a user types it: selectFile() into another folder leaves the name to the
        // dialog's folder model, which lists the folder in a thread of its own, and under
        // load the proposed name could still stand when the dialog was accepted.
        edit->setText(second.filePath("graph.png"));
        // QFileDialog makes accept() protected, while QDialog declares it public and virtual. The
        // cast gets past the access check and still runs the file dialog's override.
        static_cast<QDialog*>(dialog)->accept();
    });
    answer.start(20);
    QTest::mouseClick(w.findChild<QPushButton*>("saveToDisk"), Qt::LeftButton);
    EXPECT_EQ(proposed, "zorvane2");
    EXPECT_TRUE(filters.contains("PNG (*.png)"));
    EXPECT_TRUE(QImage(second.filePath("graph.png")).size() == QSize(600, 300));
    // The folder of the saved file replaces the one set above. The test requests no save of the
    // settings itself, so the fresh object below can find the folder only if storing it also wrote
    // it out.
    EXPECT_EQ(settings->snapshotFolder(), QDir(second.path()).absolutePath());

    // A restart reads the folder back from the settings file.
    CLocalSettings again;
    again.load();
    EXPECT_EQ(again.snapshotFolder(), QDir(second.path()).absolutePath());
}

// Style sheets and tests select the forms' widgets and layouts by these names.
TEST_F(Preview, FormsCarryTheirObjectNames)
{
    PreviewWindow w(picture(), nullptr, settings.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.shareOnTwitterClicked();
    auto* progress = w.showProgress("Uploading");
    // Pairs a form with the names that must be found among its descendants. The overlays made
    // inside the table have the window as parent, so they are destroyed with it.
    const struct {
        QObject* form;
        QStringList names;
    } forms[] = {
        {&w,
         {"_centralWidget", "horizontalLayout", "stack", "previewPage", "gridLayout", "image", "_horizontalLayout_3",
          "shareOnFacebook", "shareOnTwitter", "saveToDisk", "browserPage", "horizontalLayout_2", "browser"}},
        {new CommentOverlay(&w, QImage(), "Share on Twitter", "", 115),
         {"gridLayout_3", "_form", "gridLayout_2", "_titleForm", "gridLayout", "icon", "title", "close", "comment",
          "share"}},
        {progress,
         {"gridLayout_3", "form", "titleLayout", "title", "points", "_horizontalLayout_2", "progress",
          "_horizontalLayout", "cancel"}},
        {new ErrorOverlay(&w, "reason"),
         {"gridLayout_3", "_form", "verticalLayout", "_horizontalLayout", "icon", "title", "info",
          "_horizontalLayout_2", "ok"}},
        {new SuccessOverlay(&w, "https://post.test/1"),
         {"gridLayout_3", "_form", "verticalLayout", "_horizontalLayout", "icon", "title", "info",
          "_horizontalLayout_2", "ok"}},
    };
    for (const auto& f : forms)
        for (const QString& name : f.names)
            EXPECT_TRUE(f.form->findChild<QObject*>(name))
                << f.form->objectName().toStdString() << " " << name.toStdString();
    EXPECT_EQ(progress->objectName(), "ProgressOverlay");
    EXPECT_TRUE(w.findChild<SuccessOverlay*>("SuccessOverlay"));
    EXPECT_TRUE(w.findChild<ErrorOverlay*>("ErrorOverlay"));
}

// What the user leaves in the save dialog's name field, and the file that must come of it.
struct SaveCase {
    // Becomes part of the GoogleTest case name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* typed;  // null: the proposal as it stands
    // The one file the folder must hold afterwards.
    const char* file;
    // The name Qt's image reader gives the format, which can differ from the suffix: graph.jpg is
    // read as "jpeg".
    const char* format;
};

class PreviewSave : public Preview, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(PreviewSave, WritesThePictureInTheFormatOfItsSuffix)
{
    const SaveCase& c = GetParam();
    QTemporaryDir folder;
    settings->setSnapshotFolder(folder.path());
    PreviewWindow w(picture(), nullptr, settings.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Shows that the dialog really opened, so a click that did nothing is reported as such and not
    // as a missing file.
    bool answered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &w, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        answered = true;
        if (c.typed)
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
        static_cast<QDialog*>(dialog)->accept();
    });
    answer.start(20);
    QTest::mouseClick(w.findChild<QPushButton*>("saveToDisk"), Qt::LeftButton);
    ASSERT_TRUE(answered);
    // Comparing the whole listing also catches a stray extra file, such as one written under the
    // name without a suffix.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{c.file});
    QImageReader saved(folder.filePath(c.file));
    // The reader checks the file's contents, so a PNG merely named graph.jpg would not pass as
    // JPEG.
    EXPECT_EQ(saved.format(), QByteArray(c.format));
    EXPECT_EQ(saved.size(), QSize(600, 300));
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewSave,
                         ::testing::Values(SaveCase{"proposalKept", nullptr, "zorvane.png", "png"},
                                           SaveCase{"nameWithoutSuffix", "graph", "graph.png", "png"},
                                           SaveCase{"jpegSuffix", "graph.jpg", "graph.jpg", "jpeg"},
                                           SaveCase{"bmpSuffix", "graph.bmp", "graph.bmp", "bmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Preview, ErrorOverlayStaysUntilDismissed)
{
    PreviewWindow w(picture(), nullptr, settings.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.showError("Uploading failed.");
    // Clearing the view must not take away an error the user has yet to read.
    w.setClearView();
    ASSERT_TRUE(w.findChild<ErrorOverlay*>("ErrorOverlay"));
    EXPECT_TRUE(w.findChild<ErrorOverlay*>("ErrorOverlay")->isVisible());
    w.resize(900, 700);
    // Lets pending resize events reach the overlay before its size is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.findChild<ErrorOverlay*>("ErrorOverlay")->size(), w.size());
    QTest::keyClick(&w, Qt::Key_Return);
    // The overlay need not vanish during the key press, so it is looked up afresh at each poll
    // instead of through a pointer that would dangle once it is deleted.
    EXPECT_TRUE(waitFor([&] { return !w.findChild<ErrorOverlay*>("ErrorOverlay"); }, 5000));
}

}  // namespace

namespace {

// One window is asked twice, so the folder must be looked for on disk at each call: home while the
// pictures folder is missing, that folder as soon as it exists.
TEST_F(Preview, WithNoRememberedFolderItProposesThePicturesFolderElseHome)
{
    PreviewWindow w(picture(), nullptr, settings.get());
    ASSERT_TRUE(settings->snapshotFolder().isEmpty());
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_FALSE(pictures.isEmpty());
    QDir(pictures).removeRecursively();
    EXPECT_EQ(w.snapshotFolder(), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(pictures));
    EXPECT_EQ(w.snapshotFolder(), pictures);
    EXPECT_EQ(PreviewWindow::proposedSnapshotPath(w.snapshotFolder()), pictures + "/zorvane");
}

}  // namespace
