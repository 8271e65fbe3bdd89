// The access check of the HTTP server: clients outside the node's local network must present
// Basic credentials on every request while a login name is configured.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessamon {

// Standard Base64 decoding; CR and LF are ignored, a length that is not a multiple of 4 gives the
// empty text, characters outside the alphabet count as 0.
std::string DecodeBase64(std::string_view text);

// Equality whose running time does not depend on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// True when `local` contains a "." and `remote` agrees with it up to and including its last ".".
bool SameLocalNetwork(std::string_view remote, std::string_view local);

// Where the access check finds the login: the configured user name ("" = no login) and the
// verifier of a password presented by a client.
struct LoginSource {
  std::function<std::string()> user_name;
  std::function<bool(std::string_view password)> password_matches;
};
// The node's login: "LoginUserName" and "LoginPassword" of section "Sonar", read on every call.
LoginSource ConfiguredLogin();

// Checks an Authorization header value ("Basic <base64 of user:password>").
bool CredentialsMatch(std::string_view authorization, const LoginSource& login);

// True when a request from `remote` (answered on a connection whose local address is `local`)
// may be served.
bool AccessAllowed(std::string_view remote, std::string_view local, std::string_view authorization,
                   const LoginSource& login);

}  // namespace tessamon
