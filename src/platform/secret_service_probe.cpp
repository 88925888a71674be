/*
 * Asks the message bus whether a Secret Service is running or could be started. One connection
 * carries up to two blocking questions: first whether the name has an owner, then, only if that
 * gave no yes, whether it is listed as activatable. A question that fails counts as a no.
 */
#include "platform/secret_service_probe.h"

#include <gio/gio.h>

#include <string_view>

namespace dorv::platform {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// A string-array or boolean answer of one method of the bus itself; nullptr on any failure.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* type) {
  // GDBus takes over the floating `args`; the caller owns the returned variant and must unref it.
  // The call waits at most 5000 ms.
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                     nullptr);
}

}  // namespace

bool secret_service_reachable(const std::optional<std::string>& bus_address) {
  GDBusConnection* bus =
      bus_address ? g_dbus_connection_new_for_address_sync(
                        bus_address->c_str(),
                        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                        nullptr, nullptr, nullptr)
                  : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool reachable = false;
  if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    reachable = has_owner;
    g_variant_unref(owned);
  }
  if (!reachable) {
    if (GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* iter = nullptr;
      // "&s" borrows each string from `names`, so stopping early leaks nothing, but `name` must
      // not be used after `names` is released.
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &iter);
      while (!reachable && g_variant_iter_loop(iter, "&s", &name)) reachable = std::string_view(name) == kSecretsName;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  // Only the private connection is closed: the session bus one is shared by the whole process.
  if (bus_address) g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return reachable;
}

}  // namespace dorv::platform
