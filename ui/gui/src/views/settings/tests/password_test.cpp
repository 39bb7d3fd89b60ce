// The password widgets: the strength meter's rating on a table of texts, the password
// dialog under QTest typing (non-ASCII too, never shown in the clear), and the unlock
// button against the settings lock with a scripted authority.
#include <views/settings/change_password_dialog.h>
#include <views/settings/password_meter.h>
#include <views/settings/unlock_button.h>

#include <controls/elided_label.h>
#include <shell/testing/gui_test.h>
#include <state/settings_lock.h>

#include <libplatform/authority/fake/fake_authority.h>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace authority = zorvane::libplatform::authority;

namespace {

// Checks the static rating on a table first, then that a widget keeps the level of the last text
// it was given. The levels run from 0 to 4, and a text shorter than six UTF-16 code units expects
// 0 whatever its characters.
TEST(PasswordMeter, RatesTheTableOfTexts)
{
    struct Case {
        const char* name;
        QString text;
        int level;
    };
    // The number in brackets in some names is the row's score. Together these rows pin the step
    // between levels 2 and 3: 59 and 60 still expect 2, while 62 and 66 expect 3. A change to the
    // weights or to the run check shows up here first.
    const Case cases[] = {
        {"empty", "", 0},
        {"five characters of every class", "Ab1!x", 0},
        {"five characters and a space: counted before trimming", "Ab1! ", 0},
        {"six spaces: only the length counts", "      ", 1},
        {"six equal letters", "aaaaaa", 0},
        {"twelve equal letters", "aaaaaaaaaaaa", 0},
        {"six letters in alphabetical order", "abcdef", 0},
        {"six upper-case letters in order", "ABCDEF", 0},
        {"six letters in reverse order", "zyxwvu", 0},
        {"upper, five lower without a run, two digits (60)", "Qwerty12", 2},
        {"the same with a symbol for the last digit (66)", "Qwerty1!", 3},
        {"only run 890 is not checked (62)", "5890zXZ", 3},
        {"only run 098 is not checked (62)", "5q098Z", 3},
        {"run 789 is checked (59)", "5789zXZ", 2},
        {"run 987 is checked (59)", "5q987Z", 2},
        {"letters in order after the first", "Abcdefg1", 1},
        {"digits only in order", "12345678", 0},
        {"spaces around are trimmed for the classes", "  Ab1! ", 3},
        {"long phrase", "Correct Horse Battery 9!", 4},
        {"common substitution", "P@ssw0rd", 3},
        {"Cyrillic letters count as symbols", QString::fromUtf8("пароль"), 3},
        {"Cyrillic letters and digits", QString::fromUtf8("пароль12"), 4},
        {"accented letters", QString::fromUtf8("naïve123"), 3},
        {"three emoji are six code units", QString::fromUtf8("😀😀😀"), 2},
        {"two letters and an emoji are four code units", QString::fromUtf8("ab😀"), 0},
    };
    for (const Case& c : cases) {
        // The loop has a single check line, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZVPasswordMeter::rate(c.text), c.level);
    }
    ZVPasswordMeter meter;
    EXPECT_EQ(meter.level(), 0);
    // setPassword returns the new level and also stores it, which the next line reads back.
    EXPECT_EQ(meter.setPassword("Qwerty1!"), 3);
    EXPECT_EQ(meter.level(), 3);
}

// Types text as key events; characters beyond ASCII (one code point per key, as an input
// method delivers them) carry their text with no key code.
void typeText(QWidget* w, const QString& text)
{
    // Going by code point keeps a surrogate pair together: an emoji is two QChars but is sent as
    // one key with both in its text. A loop over QChars would send two broken halves.
    for (const uint cp : text.toUcs4()) {
        const QString ch = QString::fromUcs4(&cp, 1);
        if (cp < 0x80) {
            QTest::keyClicks(w, ch);
            continue;
        }
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, ch, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, ch, Qt::NoModifier);
    }
}

// The dialog on screen with its child widgets looked up by object name. The dialog must stay the
// first member, because the initializers below search it. The pointers are owned by the dialog,
// and findChild gives null for a name that is not found.
struct Dialog {
    CChangePasswordDialog dialog;
    QLineEdit* password = dialog.findChild<QLineEdit*>("passwordEdit");
    QLineEdit* confirm = dialog.findChild<QLineEdit*>("confirmEdit");
    QPushButton* ok = dialog.findChild<QPushButton*>("okButton");
    QPushButton* cancel = dialog.findChild<QPushButton*>("cancelButton");
    CElidedLabel* level = dialog.findChild<CElidedLabel*>("passLevelLabel");
    ZVPasswordMeter* meter = dialog.findChild<ZVPasswordMeter*>("passwordMeter");

    Dialog()
    {
        dialog.show();
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
};

// Follows the OK button through one session of typing: untouched, unequal, equal, unequal again,
// and at last both emptied.
TEST(ChangePasswordDialog, OkOnlyWhileBothEntriesAreEqualAfterAnEdit)
{
    Dialog d;
    // Stops here if a child was renamed or removed, before a null pointer is used.
    ASSERT_TRUE(d.password && d.confirm && d.ok && d.cancel && d.level && d.meter);
    EXPECT_EQ(d.dialog.size(), QSize(294, 219));
    EXPECT_EQ(d.dialog.windowTitle(), "Enter password");
    EXPECT_FALSE(d.dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(d.ok->isEnabled());  // both empty, but nothing edited yet
    EXPECT_EQ(d.level->text(), "Very Weak");

    // OK stays off for "Qwerty1" against nothing and then against "Qwerty1!". The "!" typed next
    // into the first field makes both equal, and "Qwerty1!" rates 3, shown as "Strong".
    QTest::keyClicks(d.password, "Qwerty1");
    EXPECT_FALSE(d.ok->isEnabled());
    QTest::keyClicks(d.confirm, "Qwerty1!");
    EXPECT_FALSE(d.ok->isEnabled());
    QTest::keyClicks(d.password, "!");
    EXPECT_TRUE(d.ok->isEnabled());
    EXPECT_EQ(d.level->text(), "Strong");
    EXPECT_EQ(d.meter->level(), 3);
    // Now "Qwerty1!" stands against "Qwerty1", so an enabled OK has to be switched off again.
    QTest::keyClick(d.confirm, Qt::Key_Backspace);
    EXPECT_FALSE(d.ok->isEnabled());

    // Two entries emptied by editing enable OK: the meter is advisory.
    d.password->selectAll();
    QTest::keyClick(d.password, Qt::Key_Delete);
    d.confirm->selectAll();
    QTest::keyClick(d.confirm, Qt::Key_Delete);
    EXPECT_TRUE(d.ok->isEnabled());
    EXPECT_EQ(d.level->text(), "Very Weak");
    QTest::mouseClick(d.ok, Qt::LeftButton);
    EXPECT_EQ(d.dialog.result(), QDialog::Accepted);
    // QString's comparison treats null and empty alike, so this holds for either.
    EXPECT_EQ(d.dialog.password(), QString());
}

// The text has a blank at each end, Cyrillic, an accented letter and an emoji, so trimming or a
// narrowing conversion on the way would change what the dialog returns.
TEST(ChangePasswordDialog, NonAsciiPasswordIsReturnedAsTypedAndNeverShown)
{
    Dialog d;
    const QString typed = QString::fromUtf8(" Пароль-Zorvañe 2024 😀 ");
    typeText(d.password, typed);
    typeText(d.confirm, typed);
    EXPECT_TRUE(d.ok->isEnabled());
    EXPECT_EQ(d.level->text(), "Very Strong");
    for (QLineEdit* e : {d.password, d.confirm}) {
        EXPECT_EQ(e->echoMode(), QLineEdit::Password);
        // displayText is what the field draws. Checking for the fragment as well catches a field
        // that masks only a part of the text.
        EXPECT_NE(e->displayText(), typed);
        EXPECT_FALSE(e->displayText().contains(QString::fromUtf8("Пароль")));
    }
    const QImage shot = d.dialog.grab().toImage();
    zvgui_test::savePicture(shot, "change_password_dialog.png");
    // The meter's last segment is lit at "Very Strong".
    const QPoint meterAt = d.meter->mapTo(&d.dialog, QPoint(45, 2));
    // The grabbed image is in device pixels while the point is in logical ones: at a ratio of 2
    // the pixel lies at twice the coordinates.
    const QColor lit = shot.pixelColor(meterAt * shot.devicePixelRatio());
    // Compares channels instead of an exact colour. A grey pixel has equal red and green and would
    // fail.
    EXPECT_GT(lit.green(), lit.red()) << lit.name().toStdString();
    QTest::mouseClick(d.ok, Qt::LeftButton);
    EXPECT_EQ(d.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(d.dialog.password(), typed);  // not trimmed
}

// Both entries are equal, the state in which OK could accept, and the dialog is still left through
// Cancel.
TEST(ChangePasswordDialog, CancelRejects)
{
    Dialog d;
    QTest::keyClicks(d.password, "secret");
    QTest::keyClicks(d.confirm, "secret");
    QTest::mouseClick(d.cancel, Qt::LeftButton);
    EXPECT_EQ(d.dialog.result(), QDialog::Rejected);
}

// The button's word: its tool tip holds it whole when the text had to be cut.
QString word(const QPushButton* b) { return b->toolTip().isEmpty() ? b->text() : b->toolTip(); }

// A shown unlock button wired to a lock whose authority the test scripts. The lock is declared
// before the parent widget, so the parent and its child button are destroyed first and the button
// never outlives the lock it points to.
struct Button {
    std::shared_ptr<authority::fake_authority_t> fake = std::make_shared<authority::fake_authority_t>();
    CSettingsLock lock{fake};
    QWidget parent;
    ZVUnlockButton* button = new ZVUnlockButton(&parent);
    QStringList heard;

    Button()
    {
        button->setObjectName("alertsUnlockButton");
        button->setSettingsLock(&lock);
        // The bool is formatted as 0 or 1. All three signals go into one list, so the tests check
        // their order as well as their number.
        QObject::connect(button, &ZVUnlockButton::lockChanged,
                         [this](bool on) { heard << QStringLiteral("lockChanged(%1)").arg(on); });
        QObject::connect(button, &ZVUnlockButton::locked, [this] { heard << "locked"; });
        QObject::connect(button, &ZVUnlockButton::unlocked, [this] { heard << "unlocked"; });
        parent.resize(200, 60);
        parent.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }

    // Clicks while locked and waits for the lock's answer.
    void clickAndAnswer(authority::answer_e answer)
    {
        // The answer is queued before the click, so it is ready when the question arrives.
        fake->push(answer);
        // The spy has to exist before the click. Its wait runs the event loop, in which the answer
        // is delivered, and counts only signals emitted during that wait.
        QSignalSpy answered(&lock, &CSettingsLock::answered);
        QTest::mouseClick(button, Qt::LeftButton);
        // A failure here leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(answered.wait(10000));
    }
};

TEST(UnlockButton, UnlocksOnlyWhenTheAuthorityGrants)
{
    struct Case {
        const char* name;
        authority::answer_e answer;
        bool unlocks;
    };
    const Case cases[] = {
        {"refused", authority::answer_e::refused_k, false},
        {"cancelled", authority::answer_e::cancelled_k, false},
        {"no authority", authority::answer_e::failed_k, false},
        {"granted", authority::answer_e::granted_k, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so the signals heard and the questions asked start out
        // empty.
        Button b;
        EXPECT_TRUE(b.button->isLocked());
        EXPECT_EQ(word(b.button), "Unlock");
        EXPECT_EQ(b.button->size(), QSize(59, 20));
        b.clickAndAnswer(c.answer);
        EXPECT_EQ(b.button->isLocked(), !c.unlocks);
        // Any answer but a grant leaves the button locked and silent. A grant reports lockChanged
        // before unlocked.
        EXPECT_EQ(b.heard, c.unlocks ? QStringList({"lockChanged(0)", "unlocked"}) : QStringList());
        EXPECT_EQ(word(b.button), c.unlocks ? "Lock" : "Unlock");
        // Exactly one question per click, and it names the lock's action.
        EXPECT_EQ(b.fake->asked(), std::vector<std::string>{CSettingsLock::actionId});
    }
}

TEST(UnlockButton, LockingAsksNothingAndAGrantAfterTheButtonUnlockedChangesNothing)
{
    Button b;
    b.clickAndAnswer(authority::answer_e::granted_k);
    b.heard.clear();
    // The button is unlocked now, so this click locks it at once. The count of questions stays at
    // the 1 left by the first click.
    QTest::mouseClick(b.button, Qt::LeftButton);
    EXPECT_TRUE(b.button->isLocked());
    EXPECT_EQ(b.heard, QStringList({"lockChanged(1)", "locked"}));
    EXPECT_EQ(b.fake->asked().size(), 1u);

    // A question on the screen while the owner unlocks the button itself: the grant that
    // follows changes nothing more.
    QSignalSpy answered(&b.lock, &CSettingsLock::answered);
    // No answer is queued this time, so the question stays open. The 2 awaited below is a total
    // that includes the question already granted.
    QTest::mouseClick(b.button, Qt::LeftButton);
    ASSERT_TRUE(b.fake->wait_asked(2, std::chrono::seconds(10)));
    b.button->setLocked(false);
    // setLocked(false) has just emitted its own signals. They are dropped so that the list shows
    // only what the late grant causes.
    b.heard.clear();
    b.fake->push(authority::answer_e::granted_k);
    ASSERT_TRUE(answered.wait(10000));
    EXPECT_FALSE(b.button->isLocked());
    EXPECT_TRUE(b.heard.isEmpty());
}

// A hidden button counts as unlocked, and showing it brings back the last state set through
// setLocked or the initial lock. Both changes emit the same signals as a click.
TEST(UnlockButton, HidingUnlocksAndShowingRestoresTheLock)
{
    Button b;
    b.button->hide();
    EXPECT_FALSE(b.button->isLocked());
    EXPECT_EQ(b.heard, QStringList({"lockChanged(0)", "unlocked"}));
    b.heard.clear();
    b.button->show();
    EXPECT_TRUE(b.button->isLocked());
    EXPECT_EQ(b.heard, QStringList({"lockChanged(1)", "locked"}));

    // setLocked on the state it has emits nothing, but is what showing returns to.
    b.heard.clear();
    b.button->setLocked(true);
    EXPECT_TRUE(b.heard.isEmpty());
    b.button->hide();
    // The hidden button is already unlocked, so this replaces only the remembered state. Without
    // it, showing would lock the button again as it did above.
    b.button->setLocked(false);  // remembered: unlocked
    b.heard.clear();
    b.button->show();
    EXPECT_FALSE(b.button->isLocked());
    EXPECT_TRUE(b.heard.isEmpty());
    // Hiding, showing and setLocked never put a question to the authority; only a click on a
    // locked button does in these tests.
    EXPECT_TRUE(b.fake->asked().empty());
}

// Draws both states side by side. No settings lock is attached, as setLocked works without one.
TEST(UnlockButton, Picture)
{
    QWidget panel;
    panel.resize(150, 30);
    panel.setStyleSheet("background: white;");
    auto* locked = new ZVUnlockButton(&panel);
    auto* unlocked = new ZVUnlockButton(&panel);
    for (ZVUnlockButton* b : {locked, unlocked}) {
        // Equal maximum and minimum fix the width at 70. The first button then spans 5 to 75, and
        // the second, placed at 78, ends at 148 inside the 150 wide panel.
        b->setMaximumWidth(70);
        b->setMinimumWidth(70);
        b->updateText();
    }
    locked->move(5, 5);
    unlocked->move(78, 5);
    // Set before the panel is shown, so the button appears unlocked from the start.
    unlocked->setLocked(false);
    panel.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QImage shot = panel.grab().toImage();
    zvgui_test::savePicture(shot, "unlock_buttons.png");
    // Reads text() directly, without the tool tip fallback of word(): at this width neither word
    // may be cut.
    EXPECT_EQ(locked->text(), "Unlock");
    EXPECT_EQ(unlocked->text(), "Lock");
}

}  // namespace
