#pragma once
// The usage page's left panel: a statistics model's rows behind one first row that stands for
// all of them ("All apps", "All traffic"), with a name and a byte column. It does not follow
// its source's resets: the page binds it again on every refresh.
#include <QAbstractTableModel>
#include <QFont>
#include <QPixmap>
#include <QString>

class CStatItemListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { ValueFontRole = 269, NameFontRole = 270 };

    CStatItemListModel();
    ~CStatItemListModel() override;

    void setSource(QAbstractItemModel* source, const QString& label, const QPixmap& icon);
    QAbstractItemModel* source() const { return source_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QAbstractItemModel* source_ = nullptr;
    QString label_;
    QPixmap icon_;
    QFont nameFont_;
    QFont valueFont_;
};
