/*
 * Publishes a stub D-Bus object for as long as an instance lives. The constructor parses the
 * interface XML, connects to the session bus, exports the object and then requests the well-known
 * name; the destructor undoes this in reverse. Calls are acknowledged but nothing is recorded, so
 * property answers stay constant.
 */
#pragma once

// A small StatusNotifierWatcher on the test's private session bus, as KDE, Xfce and friends run one:
// it owns org.kde.StatusNotifierWatcher and answers RegisterStatusNotifierItem and the host property.
// Lives in the test process; the GTK main loop (spun by the test) serves it. Main thread only.

#include <gio/gio.h>

namespace dorv::testing {

class FakeStatusNotifierWatcher {
 public:
  FakeStatusNotifierWatcher() {
    static const char* kIntrospection =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Both declared methods have no out arguments, so a null value is a complete reply; without
    // one the caller would wait until its timeout.
    static const GDBusInterfaceVTable kVtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer) -> GVariant* {
          if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
          if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
          // Of the declared properties only RegisteredStatusNotifierItems gets here, and its list
          // stays empty even after an item registers.
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr, {}};
    if (bus_) {
      object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &kVtable,
                                                  nullptr, nullptr, nullptr);
      // Requested after the object is exported, so a client that reacts to the name finds the
      // object there. The call does not wait for the name to be granted.
      owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                            nullptr, nullptr, nullptr, nullptr);
    }
  }
  // The session connection is shared within the process and may outlive this object, so the name
  // and the registration are released explicitly. An id of 0 means that step never succeeded.
  ~FakeStatusNotifierWatcher() {
    if (owner_) g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_) g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
  }
  // A copy would release the same ids and references twice.
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

 private:
  GDBusNodeInfo* info_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
};

}  // namespace dorv::testing
