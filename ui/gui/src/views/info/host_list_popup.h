#pragma once
// The bubble of several remote hosts: one row per host (flag and name, the first
// application's picture and how many more, received and sent); a click on a row turns
// it into that host's detail page, whose back button returns to the list.
#include "info_common.h"

#include <controls/popup_info_base.h>

#include <QAbstractTableModel>
#include <QFont>

#include <functional>
#include <memory>

namespace Ui {
class CHostInfoListWidget3;
}
class CHostsDelegate;
class CHostInfoWidget;
class QScrollBar;
struct HostListRecord;

class CHostsInfoModel3 : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CHostsInfoModel3(const CDetiledHostsSummary& summary);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Role 258: the row's record inside the model, as a void pointer.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    CDetiledHostsSummary summary_;
    QFont nameFont;
    QFont numberFont;
};

class CHostInfoListWidget3 : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    CHostInfoListWidget3(QWidget* parent, unsigned ownerId, const CDetiledHostsSummary& summary, int sides);
    ~CHostInfoListWidget3() override;

    unsigned ownerId() const { return ownerId_; }
    QRect placedAt() const { return placedAt_; }
    void placeAt(const QRect& placement) override;
    CHostInfoWidget* infoWidget() const;

public slots:
    void tableClicked(const QModelIndex& index);
    void backToList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void applyStyles();
    void fitColumns(int scrollBarWidth);

    std::unique_ptr<Ui::CHostInfoListWidget3> ui;
    unsigned ownerId_;
    CHostsInfoModel3 model_;
    QRect placedAt_;
    QScrollBar* watchedBar_ = nullptr;
};

void showHostInfoListPopup(QWidget* parent, QRect placeRect, QRect hoverRect, unsigned ownerId,
                           const CDetiledHostsSummary& summary, int sides);
// widget may be null: the rectangles are then global and the bubble has no parent.
// `onShown`, when given, gets the bubble once it shows (the open one when it was kept).
void showHostInfoListPopupDelayed(QWidget* widget, QRect placeRect, QRect hoverRect, unsigned ownerId,
                                  const CDetiledHostsSummary& summary, bool immediate, int sides,
                                  std::function<void(CPopupInfoBaseWidget*)> onShown = {});

// The hosts of a table cell as the host list bubble shows them: name and country of each,
// and the address when the name is one. The cell knows no amounts and no applications.
CDetiledHostsSummary hostsSummaryFromRecord(const HostListRecord& record);
// Opens the host list bubble for the delegate's requests (below or above the cell).
void connectHostListPopups(CHostsDelegate* delegate);
