#pragma once
// The mini viewer: a small frameless window above all others with one row per signed-in
// server (its state picture, its name, a graph of its recent traffic). It stays while the
// main window is hidden. The main frame drives it through the free functions below; at
// most one window exists. Its place, row height and opacity are kept in the settings file.
#include "mini_graph_renderer.h"

#include <connection_controller.h>

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace Ui {
class MiniViewerWindow;
}
class CConnectionController;
class CElidedLabel;
class CLocalSettings;
class CRemoteStatePixmap;
class QGraphicsOpacityEffect;
class QLabel;
class MiniViewerWindow;

// One row: the connection's state picture and name over its graph.
class CMiniViewer : public QWidget {
    Q_OBJECT
public:
    CMiniViewer(CConnectionController* connection, MiniViewerWindow* window, QWidget* parent);
    ~CMiniViewer() override;

    CConnectionController* connection() const { return connection_; }
    MiniGraphRenderer& renderer() { return renderer_; }
    bool isFirst() const { return first_; }
    CElidedLabel* nameLabel() const { return nameLabel_; }
    void setName(const QString& name);

public slots:
    void skinUpdated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<CConnectionController> connection_;
    MiniViewerWindow* window_;
    std::unique_ptr<CRemoteStatePixmap> state_;
    QLabel* stateLabel_;
    CElidedLabel* nameLabel_;
    MiniGraphRenderer renderer_;
    bool first_;
};

// The grip at the window's bottom right corner: dragging it changes the row height.
class CResizeButton : public QPushButton {
    Q_OBJECT
public:
    explicit CResizeButton(MiniViewerWindow* window);

protected:
    bool event(QEvent* event) override;
    bool hitButton(const QPoint&) const override { return true; }

private:
    MiniViewerWindow* window_;
    QPoint pressPos_;
    int startHeight_ = 0;
    bool pressed_ = false;
};

class MiniViewerWindow : public QDialog {
    Q_OBJECT
public:
    explicit MiniViewerWindow(QWidget* owner);
    ~MiniViewerWindow() override;

    void addViewer(CConnectionController* connection);
    void removeViewer(CConnectionController* connection);
    void removeAllViewers();
    const QList<CMiniViewer*>& viewers() const { return viewers_; }
    CMiniViewer* viewerFor(CConnectionController* connection) const;

    void setOpacityLevel(int level);
    double opacity() const;
    // A null connection is the local one.
    void setViewerInterval(int span, CConnectionController* connection);
    void setViewerBounds(qint64 lower, qint64 upper, CConnectionController* connection);

    int rowHeight() const { return rowHeight_; }
    bool isResizing() const { return resizing_; }
    int settingsButtonX() const;
    CResizeButton* resizeButton() const { return resizeButton_; }

    // Sizes outside the limits become the limit (the whole size, not one side).
    void setGeometryClamped(const QRect& rect);
    void resizeClamped(const QSize& size);
    void setMinSize(const QSize& size);
    void setMaxSize(const QSize& size);
    QSize minSize() const { return minSize_.isNull() ? minimumSize() : minSize_; }
    QSize maxSize() const { return maxSize_.isNull() ? maximumSize() : maxSize_; }
    static QPoint defaultPosition();

signals:
    void settingsRequested();

public slots:
    void setResizeActive();
    void setResizeInactive();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSize clamped(const QSize& size) const;
    void updateFirstName();
    void goAway();

    QPointer<QWidget> owner_;
    std::unique_ptr<Ui::MiniViewerWindow> ui;
    QPixmap background_;
    QGraphicsOpacityEffect* effect_;
    QList<CMiniViewer*> viewers_;
    QSize minSize_;
    QSize maxSize_;
    QPoint dragAnchor_;
    int rowHeight_ = 0;
    bool resizing_ = false;
    CResizeButton* resizeButton_;
};

// The settings the window reads its place from and closeMiniViewer writes to; the main
// frame installs its store. Without one the window opens at the default place.
void setMiniViewerStore(CLocalSettings* store);
MiniViewerWindow* miniViewerWindow();

MiniViewerWindow* showMiniViewerFor(CConnectionController* connection, QWidget* owner);
MiniViewerWindow* showMiniViewerForAll(const QList<CConnectionController*>& connections, QWidget* owner);
void removeFromMiniViewer(CConnectionController* connection);
// Stores the place and opacity, records the viewer as hidden, and closes it.
void closeMiniViewer();
// The graph interval each listed connection keeps in its view settings.
void applyMiniViewerViews(MiniViewerWindow* window, const QList<CConnectionController*>& connections);
