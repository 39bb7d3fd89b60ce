#pragma once
// A figure drawn over the bandwidth overage picture: its text filled white along the
// outline of its own font, centred at the top of the label.
#include <QFont>
#include <QLabel>

class CAlertSettingsLabel : public QLabel {
    Q_OBJECT
public:
    explicit CAlertSettingsLabel(QWidget* parent = nullptr);

    void setTextAndFont(const QString& text, const QFont& font);
    QString shownText() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
};
