#pragma once
// One connection controller of the client link as the root manager holds it. Views that
// need the controller itself (its data proxy, its state) reach it through controllerOf.
#include <shell/root_ports.h>

#include <memory>

class CConnectionController;
class CLocalSettingsPort;

class CControllerConnection : public CRootConnection {
    Q_OBJECT
public:
    // Takes the controller over; record is null for the local connection.
    CControllerConnection(std::unique_ptr<CConnectionController> controller, ServerRecord record);
    ~CControllerConnection() override;

    CConnectionController* controller() const { return controller_.get(); }

    ServerRecord serverRecord() const override { return record_; }
    void storeViews(CRootSettings* settings) override;
    void applyServerUpdate(ServerRecord newState) override;

public slots:
    void connect() override;
    void cleanupOutdatedData() override;

private:
    std::unique_ptr<CConnectionController> controller_;
    ServerRecord record_;
};

// The controller behind a connection of the root manager; null for none.
CConnectionController* controllerOf(CRootConnection* connection);
