#pragma once
// The program's command line: "-hide" (start without a window) and "-zvtest" (test mode).
#include <QCommandLineParser>

class QCoreApplication;

class CCommandLineOptions : public QCommandLineParser {
public:
    CCommandLineOptions();
    // Unknown options and the help option end the process inside, as Qt does.
    void parse(const QCoreApplication& app);
    void parse(const QStringList& arguments);
    bool isHidden() const { return hide_; }
    bool isTestMode() const { return test_; }

private:
    bool hide_ = false;
    bool test_ = false;
};
