#pragma once
// The bubble of one remote host: its flag, name, country and address over the table of
// the applications that talked to it, optionally with what each received and sent. The
// detail form is also the detail page of the host list bubble.
#include "info_common.h"

#include <controls/popup_info_base.h>

#include <QAbstractTableModel>
#include <QFont>
#include <QWidget>

#include <memory>

namespace Ui {
class CHostInfoWidget;
}
class QPushButton;

class CHostAppsInfoModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CHostAppsInfoModel();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void reset(const CDetiledHostSummary& summary, bool showTraffic);
    const CDetiledHostSummary& summary() const { return summary_; }

private:
    bool showTraffic_ = false;
    CDetiledHostSummary summary_;
    QFont nameFont;
    QFont numberFont;
};

class CHostInfoWidget : public QWidget {
    Q_OBJECT
public:
    explicit CHostInfoWidget(QWidget* parent = nullptr);
    ~CHostInfoWidget() override;

    void setData(const CDetiledHostSummary& summary, bool showTraffic);
    void setTrafficVisible(bool show);
    void updateInfo();
    void retranslate();
    void applyStyles();

    QPushButton* backButton() const;
    CHostAppsInfoModel* model() { return &model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::CHostInfoWidget> ui;
    CHostAppsInfoModel model_;
};

class CHostInfoPopupWidget : public CPopupInfoBaseWidget {
    Q_OBJECT
public:
    CHostInfoPopupWidget(QWidget* parent, unsigned ownerId, const CDetiledHostSummary& summary, bool showTraffic,
                         int sides);

    unsigned ownerId() const { return ownerId_; }
    CHostInfoWidget* widget() const { return widget_; }

private:
    unsigned ownerId_;
    CHostInfoWidget* widget_;
};

void showHostInfoPopup(QWidget* parent, QRect placeRect, QRect hoverRect, unsigned ownerId,
                       const CDetiledHostSummary& summary, bool showTraffic, int sides);
// Rectangles in the widget's coordinates; the widget becomes the bubble's parent.
void showHostInfoPopupDelayed(QWidget* widget, QRect placeRect, QRect hoverRect, unsigned ownerId,
                              const CDetiledHostSummary& summary, bool showTraffic, int sides);
