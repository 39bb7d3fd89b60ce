#pragma once
// The firewall's small window beside the taskbar: a queue of ask cards, one on show with
// paging between them, or the single block-all card. At most one window exists; it deletes
// itself when it closes. Driven only by the block controller through the free functions
// below; the tray notifications keep clear of its rectangle.
#include <QDialog>
#include <QList>
#include <QRect>

#include <controls/ninepatch.h>

#include <memory>

class AppDescriptor;
class CAskConnectWidget;
class CBlockAllWidget;
class CFirewallDropDownButton;

namespace Ui {
class FirewallTrayWindow;
}

class FirewallTrayWindow : public QDialog {
    Q_OBJECT
public:
    // The existing window, or a new one with this parent, placed and shown.
    static FirewallTrayWindow* instance(QWidget* parent);
    // Null when no window exists.
    static FirewallTrayWindow* current();
    static QRect visibleGeometry();
    // The screen and its available area as the placement sees them; tests put a taskbar on
    // any edge (null rectangles: the primary screen again).
    static void setScreenAreas(const QRect& screen, const QRect& available);

    ~FirewallTrayWindow() override;

    CAskConnectWidget* addAsk(const AppDescriptor& app, const QString& host, const QString& country);
    CBlockAllWidget* showBlockAll(CFirewallDropDownButton* pageButton);
    void dismissAsk(CAskConnectWidget* card);
    void closeBlockAll();

    const QList<CAskConnectWidget*>& queue() const { return asks; }
    CBlockAllWidget* blockAllCard() const { return blockAll; }
    int currentIndex() const { return current_; }
    // The background picture on show: "1", "2" or "3+".
    QString backgroundName() const { return backgroundName_; }

public slots:
    void removeFromList(CAskConnectWidget* card);
    void showPrevious();
    void showNext();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FirewallTrayWindow(QWidget* parent);
    void showPaging();
    void hidePaging();
    void setBackground(const QString& name);
    void placeNearTaskbar();
    void closeWindow();

    std::unique_ptr<Ui::FirewallTrayWindow> ui;
    CNinePatch background;
    QList<CAskConnectWidget*> asks;
    CBlockAllWidget* blockAll = nullptr;
    int current_ = 0;
    QString backgroundName_;
};

// Each works on the single window; parent: the firewall page.
CAskConnectWidget* showAskConnect(const AppDescriptor& app, const QString& host, const QString& country,
                                  QWidget* parent);
void showBlockAllWindow(CFirewallDropDownButton* pageButton, QWidget* parent);
void addBlockAllAppIcon(const AppDescriptor& app);
bool isBlockAllShown();
bool hasPendingAsks();
void closeBlockAll();
void dismissAnsweredAsk(CAskConnectWidget* card);
void updateBlockAllMenuMode(bool askMode);
