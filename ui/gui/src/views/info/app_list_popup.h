#pragma once
// The bubble of several applications with their traffic of a range: one row each (the
// application, its hosts, received, sent); a click shows that application's details in
// the same bubble, at its Hosts page when the Hosts column was clicked.
#include "info_common.h"

#include <controls/popup_info_base.h>

#include <QAbstractTableModel>
#include <QFont>

#include <functional>
#include <memory>

namespace Ui {
class CAppInfoListWidget3;
}
class CAppInfoWidget;
class QScrollBar;

class CAppsInfoModel3 : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CAppsInfoModel3(const CDetiledAppsSummary& summary, QObject* parent = nullptr);
    void setSummary(const CDetiledAppsSummary& summary);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Role 257: the application id; 258: the row's record inside the model (void pointer).
    QVariant data(const QModelIndex& index, int role) const override;

private:
    CDetiledAppsSummary summary_;
    QFont nameFont;
    QFont numberFont;
};

class CAppInfoListWidget3 : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    CAppInfoListWidget3(QWidget* parent, unsigned id, const CDetiledAppsSummary& summary, int sides);
    ~CAppInfoListWidget3() override;

    unsigned id() const { return id_; }
    QRect placedAt() const { return placedAt_; }
    void placeAt(const QRect& placement) override;
    CAppInfoWidget* appInfoWidget() const;

public slots:
    void appClicked(const QModelIndex& index);
    void backToList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void applyFonts();
    void elideAppHeader();
    void fitColumns(int scrollBarWidth);

    std::unique_ptr<Ui::CAppInfoListWidget3> ui;
    unsigned id_;
    CAppsInfoModel3 model_;
    QRect placedAt_;
    QScrollBar* watchedBar_ = nullptr;
};

// Returns the open bubble it kept, or null when it made a new one.
CAppInfoListWidget3* showAppInfoListPopup(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, unsigned id,
                                          const CDetiledAppsSummary& summary, int sides);
// anchorWidget may be null: the rectangles are then global and the bubble has no parent.
// `onShown`, when given, gets the bubble once it shows (the open one when it was kept).
void showAppInfoListPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, unsigned id,
                                 const CDetiledAppsSummary& summary, bool immediate, int sides,
                                 std::function<void(CPopupInfoBaseWidget*)> onShown = {});
// The applications that produced traffic of one traffic type (-1: any) in [from, to),
// hidden ones left out, largest total first.
void showTrafficTypeAppsListPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, int trafficTypeId,
                                         qint64 from, qint64 to, bool immediate, int sides);
