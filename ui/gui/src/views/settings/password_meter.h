#pragma once
// The strength meter of a new password: five levels by a fixed scoring rule (length,
// character classes, repeats and alphabetical or numeric runs), each drawn as a picture.
// It is advisory only; it never stores or shows the text it rates.
#include <QWidget>

class ZVPasswordMeter : public QWidget {
    Q_OBJECT
public:
    explicit ZVPasswordMeter(QWidget* parent = nullptr);

    // Level 0 (very weak) to 4 (very strong). Lengths and characters are UTF-16 code units.
    static int rate(const QString& text);
    // Rates the text, shows its level and returns it.
    int setPassword(const QString& text);
    int level() const { return level_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int level_ = 0;
};
