#pragma once
// The client of one control-service session: opens it over TLS, answers the
// sign-in invitation's challenge with a proof of the stored password, and hands the session and every
// message to the server's data proxy.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CDataProxy;

class CServerConnection {
public:
    // How the service's certificate is checked: against the published file
    // (local service) or against a pinned SHA-256 fingerprint (remote server).
    struct Trust {
        std::string certificateFile;
        std::string sha256;
    };
    // What the client signs in with: the password itself (typed, or from the desktop's
    // keyring), the SHA-1 digest that records of before SCRAM hold (good only where
    // the service keeps the earlier verifier), or the SCRAM key kept for this
    // server's salt and rounds (SaltedPassword).
    struct SignInSecret {
        std::string password;
        std::string legacyDigest;
        std::string salt;
        std::uint32_t iterations = 0;
        std::string salted;
    };
    // After a SCRAM sign-in whose server proved itself: the key for its salt and rounds.
    using KeyLearnt = std::function<void(const std::string& salt, std::uint32_t iterations, const std::string& salted)>;
    using StateListener = std::function<void(int state, int error)>;

    CServerConnection();
    ~CServerConnection();
    CServerConnection(const CServerConnection&) = delete;
    CServerConnection& operator=(const CServerConnection&) = delete;

    void connect(const std::string& host, const SignInSecret& secret, std::uint16_t port, const Trust& trust);
    // With the earlier clients' digest alone.
    void connect(const std::string& host, const std::string& legacyDigest, std::uint16_t port, const Trust& trust);
    // Called on the session thread.
    void setKeyLearntCallback(KeyLearnt callback);
    void close();
    // Ends an opening that never got through (no answer in time): closes what
    // there is and reports error 10, as a connection that could not be opened.
    void reportConnectTimeout();
    void addStateListener(StateListener listener);
    void setAuthorizedCallback(std::function<void()> callback);

    int state() const;
    bool isOffline() const { return state() == 0; }
    bool isEstablished() const { return state() == 4; }
    bool lastError(int* code = nullptr) const;
    std::string host() const;
    std::uint16_t port() const;
    CDataProxy* dataProxy() const;

    struct Private;

private:
    std::shared_ptr<Private> d;
};
