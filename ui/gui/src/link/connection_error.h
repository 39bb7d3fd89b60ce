#pragma once
// Why a connection to a control service is where it is, as the controllers'
// signals carry it: the service's error codes by value, in a header small
// enough for every view that listens to a controller.
#include <QMetaType>

enum class ConnectionError : int {
    None = 0,
    Success = 1,
    Refused = 2,
    Code3 = 3,
    ConnectFailed = 10,
    HandshakeFailed = 11,
    ConnectionDropped = 12,
    Code100 = 100,
    InvalidPassword = 101,
    InvalidCookie = 102,
    RemoteNotAccepted = 150,
    AddressBlocked = 151,
};

Q_DECLARE_METATYPE(ConnectionError)
