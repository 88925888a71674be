#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorv::config {

// Outside addresses are settings read from the environment, so tests and benchmarks can point the
// program at fakes on 127.0.0.1. Each answers the base address without a trailing slash.
// https is required unless the host is a loopback address; a setting that breaks that rule is refused
// and the built-in default is used instead (with an error logged once per read).
std::string api_base();              // DORV_API_BASE, the product's API server
std::string gmail_api_base();        // DORV_GMAIL_API_BASE
std::string graph_api_base();        // DORV_GRAPH_API_BASE
std::string google_auth_url();       // DORV_GOOGLE_AUTH_URL, Google's authorization endpoint
std::string microsoft_auth_url();    // DORV_MICROSOFT_AUTH_URL, Microsoft's authorization endpoint

// Checks one address: https, or http with a loopback host (127.0.0.0/8, ::1, localhost).
// Answers the address without a trailing slash, or why it is refused.
Result<std::string, std::string> check_outside_address(std::string_view url);

}  // namespace dorv::config
