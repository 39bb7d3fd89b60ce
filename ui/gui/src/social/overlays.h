#pragma once
// The panels the preview window lays over itself during a share: the comment entry, the
// progress, the failure and the success. Each covers its parent whole and stays on top.
#include <QImage>
#include <QTimer>
#include <QWidget>

class CElidedLabel;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class OverlayWidget : public QWidget {
public:
    explicit OverlayWidget(QWidget* parent);
    ~OverlayWidget() override;

    static void fadeIn(QWidget* w);
    static void fadeOut(QWidget* w);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // The content centred in a 3 x 3 grid of spacers.
    void centre(QWidget* content);
    void applyStyle(bool whiteText);
};

class CommentOverlay : public OverlayWidget {
    Q_OBJECT
public:
    CommentOverlay(QWidget* parent, const QImage& icon, const QString& title, const QString& text, int maxLength);

signals:
    void commented(const QString& comment);
    void cancelled();

public slots:
    void shareClicked();
    void textChanged();
    void initGuiStings();

private:
    int maxLength_;
    CElidedLabel* title_;
    QLabel* icon_;
    QPlainTextEdit* comment_;
    QPushButton* share_;
    QPushButton* close_;
};

class ProgressOverlay : public OverlayWidget {
    Q_OBJECT
public:
    ProgressOverlay(QWidget* parent, const QString& title);

signals:
    void cancelled();

public slots:
    void setTitle(const QString& title);
    void setProgress(int progress);
    void cancel();

private slots:
    void pointing();
    void initGuiStrings();

private:
    QWidget* form_;
    CElidedLabel* title_;
    QLabel* points_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QTimer timer_;
};

class ErrorOverlay : public OverlayWidget {
    Q_OBJECT
public:
    ErrorOverlay(QWidget* parent, const QString& reason);

public slots:
    void transitionHide();
};

class SuccessOverlay : public OverlayWidget {
    Q_OBJECT
public:
    SuccessOverlay(QWidget* parent, const QString& link);

public slots:
    void transitionHide();
    void initGuiStrings(const QString& link);

private:
    CElidedLabel* info_;
    QPushButton* ok_;
};
