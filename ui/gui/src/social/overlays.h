#pragma once
// The panels the preview window lays over itself during a share: the comment entry, the
// progress, the failure and the success. Each covers its parent whole and stays on top.
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class CommentOverlay;
class ProgressOverlay;
class ErrorOverlay;
class SuccessOverlay;
}  // namespace Ui

class OverlayWidget : public QWidget {
public:
    explicit OverlayWidget(QWidget* parent);
    ~OverlayWidget() override;

    static void fadeIn(QWidget* w);
    static void fadeOut(QWidget* w);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // The UI font's family for every widget inside, added to the form's own style sheet.
    void addFontFamily();
};

class CommentOverlay : public OverlayWidget {
    Q_OBJECT
public:
    CommentOverlay(QWidget* parent, const QImage& icon, const QString& title, const QString& text, int maxLength);
    ~CommentOverlay() override;

signals:
    void commented(const QString& comment);
    void cancelled();

public slots:
    void shareClicked();
    void textChanged();
    void initGuiStings();

private:
    std::unique_ptr<Ui::CommentOverlay> ui;
    int maxLength_;
};

class ProgressOverlay : public OverlayWidget {
    Q_OBJECT
public:
    ProgressOverlay(QWidget* parent, const QString& title);
    ~ProgressOverlay() override;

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
    std::unique_ptr<Ui::ProgressOverlay> ui;
    QTimer timer_;
};

class ErrorOverlay : public OverlayWidget {
    Q_OBJECT
public:
    ErrorOverlay(QWidget* parent, const QString& reason);
    ~ErrorOverlay() override;

public slots:
    void transitionHide();

private:
    std::unique_ptr<Ui::ErrorOverlay> ui;
};

class SuccessOverlay : public OverlayWidget {
    Q_OBJECT
public:
    SuccessOverlay(QWidget* parent, const QString& link);
    ~SuccessOverlay() override;

public slots:
    void transitionHide();
    void initGuiStrings(const QString& link);

private:
    std::unique_ptr<Ui::SuccessOverlay> ui;
};
