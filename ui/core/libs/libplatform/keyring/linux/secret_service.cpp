// The Secret Service through libsecret's synchronous calls.
#include <libplatform/keyring/keyring.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace zorvane::libplatform::keyring {

namespace {

// Store, lookup and remove all pass this schema, and the names and types of their arguments must
// agree with it: host a string, port an int. The entry with a null name ends the attribute list.
// With no flags set, libsecret also matches the schema's name, so items of other programs with
// equal attributes are not found.
const SecretSchema* schema()
{
    static const SecretSchema s = {"org.zorvane.RemoteServer",
                                   SECRET_SCHEMA_NONE,
                                   {{"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// A session bus that is there and a Secret Service that runs on it: asked without
// starting one (no bus launched, no service activated), so a desktop without a
// keyring, or a test's private bus, is never made to show a keyring's prompts.
bool service_runs()
{
    // With no address given, the usual socket is looked for, such as /run/user/1000/bus when
    // XDG_RUNTIME_DIR is /run/user/1000. If neither is there, this returns before GLib is asked
    // for a bus, as GLib might try to launch one.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        if (runtime == nullptr || ::stat((std::string(runtime) + "/bus").c_str(), &st) != 0)
            return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        return false;
    }
    // The question goes to the bus daemon itself, which knows who owns a name without starting the
    // service. The wait is limited to 2000 ms.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    // Stays FALSE when the call fails or times out, so no answer counts as no keyring.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    if (error != nullptr)
        g_error_free(error);
    g_object_unref(bus);
    return owned != FALSE;
}

// The default collection exists and is open: storing then asks nothing of the user.
bool default_collection_open()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        return false;
    }
    // A missing default collection can give null without an error, so the pointer is tested and
    // the error only freed.
    SecretCollection* c =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    const bool open = c != nullptr && !secret_collection_get_locked(c);
    if (c != nullptr)
        g_object_unref(c);
    if (error != nullptr)
        g_error_free(error);
    g_object_unref(service);
    return open;
}

// Holds no state and asks service_runs on each call, so a keyring that starts or ends later is
// noticed. Errors from libsecret are freed and not passed on; the caller sees only false or an
// empty result.
class secret_service_t final : public keyring_t {
public:
    bool store(const std::string& host, int port, const std::string& password) override
    {
        // The order matters: default_collection_open connects to the service and could start it,
        // so it is reached only when one already runs.
        if (!service_runs() || !default_collection_open())
            return false;
        GError* error = nullptr;
        // Text for the user to read in a keyring program, such as "Zorvane remote server
        // box:5900"; lookup and remove go by the attributes instead.
        const std::string label = "Zorvane remote server " + host + ":" + std::to_string(port);
        // The attributes are name and value pairs ended by a null. Storing again for the same host
        // and port updates the item in place.
        const gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                       &error, "host", host.c_str(), "port", port, nullptr);
        if (error != nullptr)
            g_error_free(error);
        return ok != FALSE;
    }

    std::optional<std::string> lookup(const std::string& host, int port) override
    {
        // The default collection is not checked here, since the search is not limited to that
        // collection.
        if (!service_runs())
            return std::nullopt;
        GError* error = nullptr;
        gchar* found =
            secret_password_lookup_sync(schema(), nullptr, &error, "host", host.c_str(), "port", port, nullptr);
        if (error != nullptr)
            g_error_free(error);
        // Null means nothing found or a failed call; both come out as an empty result.
        if (found == nullptr)
            return std::nullopt;
        std::string out(found);
        // Wipes libsecret's copy of the password before freeing it, which plain g_free would not
        // do.
        secret_password_free(found);
        return out;
    }

    bool remove(const std::string& host, int port) override
    {
        if (!service_runs())
            return false;
        GError* error = nullptr;
        // Also FALSE when nothing matched, so a false result does not by itself mean the keyring
        // failed.
        const gboolean ok =
            secret_password_clear_sync(schema(), nullptr, &error, "host", host.c_str(), "port", port, nullptr);
        if (error != nullptr)
            g_error_free(error);
        return ok != FALSE;
    }
};

}  // namespace

// Does not touch the bus; the first contact comes with the first call on the object.
std::unique_ptr<keyring_t> make_keyring() { return std::make_unique<secret_service_t>(); }

}  // namespace zorvane::libplatform::keyring
