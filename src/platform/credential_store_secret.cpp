/*
 * Every operation first refuses names with NUL characters, copies the views into terminated
 * strings and then makes blocking libsecret calls with the same two attributes, so what write
 * stores is what read, locked and remove address. libsecret reports trouble through a GError,
 * which from_gerror turns into a Store error. A call that ends without an error and without a
 * result needs a closer look: read asks matching_item_locked, while remove takes it as a missing
 * entry.
 */
#include "platform/credential_store_secret.h"

#include <libsecret/secret.h>

#include <string>

#include "platform/crypto.h"

namespace dorv::platform {
namespace {

// Items are matched by their attributes only, not by the schema name, so that entries written by other
// Secret Service clients with the same attributes (secret-tool) are found as well.
const SecretSchema* dorv_schema() {
  // Static, because callers keep using the returned pointer after the function ends. The attribute
  // names here must match those passed in the calls below, and the entry with a null name ends the
  // list.
  static const SecretSchema schema = {
      "io.dorv.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// libsecret takes C strings, which end at the first NUL: without this check a user "a\0b" would be
// looked up as "a" and could reach another entry.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Takes ownership of the error, so a caller must not free or read it afterwards; the message is
// copied before the free.
CredentialError from_gerror(GError* error) {
  CredentialError out = CredentialError::store(std::string("Secret Service: ") +
                                               (error->message != nullptr ? error->message : "unknown error"));
  g_error_free(error);
  return out;
}

// Whether an item with these attributes exists but is locked. A lookup answers nothing, with no error,
// both when no item matches and when the matching item is locked and could not be unlocked (the unlock
// prompt was dismissed or cannot be shown): a search that does not unlock tells the two apart.
Result<bool, CredentialError> matching_item_locked(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (secrets == nullptr) return make_err(from_gerror(error));
  GHashTable* attributes =
      secret_attributes_build(dorv_schema(), "service", service.c_str(), "username", user.c_str(), nullptr);
  // SECRET_SEARCH_ALL asks for all matches rather than one, so a locked item is noticed even
  // beside an unlocked one. An empty list leaves the answer false.
  GList* items = secret_service_search_sync(secrets, dorv_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return make_err(from_gerror(error));
  }
  bool locked = false;
  for (GList* item = items; item != nullptr; item = item->next) locked |= secret_item_get_locked(SECRET_ITEM(item->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

}  // namespace

Result<std::string, CredentialError> SecretServiceCredentialStore::read(std::string_view service,
                                                                        std::string_view user) {
  if (has_nul(service) || has_nul(user)) return make_err(CredentialError::store("name contains a NUL character"));
  const std::string s(service), u(user);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(dorv_schema(), nullptr, &error, "service", s.c_str(), "username",
                                              u.c_str(), nullptr);
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return make_err(from_gerror(error));
  }
  if (secret == nullptr) {
    // A null secret without an error is ambiguous, and reporting a locked entry as NoEntry could
    // lead a caller to treat a stored secret as absent.
    auto locked = matching_item_locked(s, u);
    if (!locked) return make_err(std::move(locked).error());
    if (locked.value()) return make_err(CredentialError::store(std::string(kLockedKeyringText)));
    return make_err(CredentialError::no_entry());
  }
  std::string out(secret);
  secret_password_free(secret);  // wipes the copy libsecret held
  return out;
}

Result<void, CredentialError> SecretServiceCredentialStore::write(std::string_view service, std::string_view user,
                                                                  std::string_view secret) {
  if (has_nul(service) || has_nul(user) || has_nul(secret))
    return make_err(CredentialError::store("name or secret contains a NUL character"));
  const std::string s(service), u(user);
  std::string text(secret);
  const std::string label = s + ": " + u;
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(dorv_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     text.c_str(), nullptr, &error, "service", s.c_str(),
                                                     "username", u.c_str(), nullptr);
  // Wiped before the results are checked, so the failing returns below leave no secret in this
  // buffer either.
  secure_wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  if (error != nullptr) return make_err(from_gerror(error));
  if (!stored) return make_err(CredentialError::store("Secret Service: the item was not stored"));
  return {};
}

Result<bool, CredentialError> SecretServiceCredentialStore::locked(std::string_view service, std::string_view user) {
  if (has_nul(service) || has_nul(user)) return make_err(CredentialError::store("name contains a NUL character"));
  return matching_item_locked(std::string(service), std::string(user));
}

Result<void, CredentialError> SecretServiceCredentialStore::remove(std::string_view service,
                                                                   std::string_view user) {
  if (has_nul(service) || has_nul(user)) return make_err(CredentialError::store("name contains a NUL character"));
  const std::string s(service), u(user);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(dorv_schema(), nullptr, &error, "service", s.c_str(), "username", u.c_str(), nullptr);
  if (error != nullptr) return make_err(from_gerror(error));
  // FALSE without an error means that nothing was removed, which is how an absent entry shows.
  if (!removed) return make_err(CredentialError::no_entry());
  return {};
}

}  // namespace dorv::platform
