#pragma once
// The one base of the program's table models, so that every table shares a type.
#include <QAbstractTableModel>

class ZVBaseModel : public QAbstractTableModel {
public:
    ZVBaseModel() : QAbstractTableModel(nullptr) {}
};
