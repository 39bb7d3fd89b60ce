#pragma once
// The one set-up of every HTTPS transfer the desktop program makes to an outside service:
// https only (redirects too), peer and host verification on, connect and total time-outs,
// a cap on the reply's size, an optional authority file instead of the system's.
#include <QByteArray>
#include <QString>

typedef void CURL;

struct CurlSafety {
    QString caFile;  // empty: the system's authorities
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    qsizetype maxReplyBytes = qsizetype{64} * 1024;
};

// True when every option took. The strings are copied by libcurl.
bool applyCurlSafety(CURL* easy, const CurlSafety& safety);

// Only https addresses are ever asked.
bool isHttpsAddress(const QByteArray& url);

// Appends a received block unless the reply would pass the cap; returns the count taken
// (less than n aborts the transfer).
size_t appendCapped(QByteArray& reply, const char* data, size_t n, qsizetype cap);

// curl_global_init once per process, before the first handle.
void ensureCurlGlobal();
