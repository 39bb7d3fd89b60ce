#pragma once
// The main window's page of local-network devices: a sort menu, a device counter,
// a host name / address switch and the device table.
#include <QWidget>

#include <memory>

class CDataProxy;
class CNetworkModel;

namespace Ui {
class CNetworkPage;
}

class CNetworkPage : public QWidget {
    Q_OBJECT
public:
    explicit CNetworkPage(QWidget* parent = nullptr);
    ~CNetworkPage() override;

    void setDataProxy(CDataProxy* proxy);
    // On the main window's tick: the rows follow the store once it changed (its reply
    // usually comes after the page got its proxy).
    void updateDevices();
    CNetworkModel* model() const { return model_.get(); }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void scrollbarShowEvent(int sbWidth);
    void sortingChanged(int sortingType = 0);

public slots:
    void onModelChanged();
    void sortModel(int sorting_type);

private:
    std::unique_ptr<CNetworkModel> model_;
    std::unique_ptr<Ui::CNetworkPage> ui;
};
