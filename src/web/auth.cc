/*
 * Decides whether an HTTP request may be served: with no login name configured, or from a client
 * sharing the local address prefix, it passes; otherwise the Basic Authorization value is decoded
 * and checked against the configured user and password. User names are compared through libsodium
 * digests so timing does not reveal where texts differ. The password verifier re-reads the
 * settings on every call and remembers the last pair that passed, so the slow stored-password
 * check is skipped while the same password keeps arriving.
 */
#include "web/auth.h"

#include <sodium.h>

#include <array>
#include <exception>

#include "config/ini_access.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/text.h"

namespace tessamon {

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding "=" also counts as 0 here; the zero bytes it produces are trimmed after decoding.
  return 0;
}

}  // namespace

std::string DecodeBase64(std::string_view text) {
  try {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
      if (c != '\r' && c != '\n') clean += c;
    }
    // The length is checked after CR and LF are removed, so a value wrapped across lines still
    // decodes.
    if (clean.size() % 4 != 0) return {};
    std::string result;
    result.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
      uint32_t group = 0;
      // Four 6-bit values make 24 bits, split into three bytes: "TWFu" gives 19, 22, 5, 46 and
      // decodes to "Man".
      for (size_t k = 0; k < 4; ++k) group = (group << 6) | Base64Value(clean[i + k]);
      result += static_cast<char>((group >> 16) & 0xFF);
      result += static_cast<char>((group >> 8) & 0xFF);
      result += static_cast<char>(group & 0xFF);
    }
    // The padding count looks anywhere in the text, not only at its end; "TWE=" decodes to "Ma"
    // plus one zero byte, which is dropped.
    size_t drop = clean.find("==") != std::string::npos  ? 2
                  : clean.find('=') != std::string::npos ? 1
                                                         : 0;
    result.resize(result.size() >= drop ? result.size() - drop : 0);
    return result;
  } catch (const std::exception& error) {
    LogFailure("DecodeBase64", error);
    return {};
  }
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Comparing fixed-size digests keeps the time independent of the lengths as well.
  std::array<unsigned char, crypto_generichash_BYTES> digest_a{};
  std::array<unsigned char, crypto_generichash_BYTES> digest_b{};
  // Unkeyed BLAKE2b digests of fixed size; sodium_memcmp then compares them in constant time.
  crypto_generichash(digest_a.data(), digest_a.size(),
                     reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
  crypto_generichash(digest_b.data(), digest_b.size(),
                     reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
  return sodium_memcmp(digest_a.data(), digest_b.data(), digest_a.size()) == 0;
}

bool SameLocalNetwork(std::string_view remote, std::string_view local) {
  size_t last_dot = local.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  return remote.substr(0, last_dot + 1) == local.substr(0, last_dot + 1);
}

bool CredentialsMatch(std::string_view authorization, const LoginSource& login) {
  // The scheme word before the first space is skipped without checking that it is "Basic"; a value
  // without a space is decoded whole.
  size_t space = authorization.find(' ');
  if (space != std::string_view::npos) authorization.remove_prefix(space + 1);
  std::string decoded = DecodeBase64(authorization);
  // Splits at the first colon, so the password part may itself contain colons.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  std::string user = login.user_name ? login.user_name() : std::string();
  // With no user name configured no credentials can match; AccessAllowed lets such requests
  // through before reaching here.
  if (user.empty()) return false;
  // Both parts are always checked so that the answer time tells nothing about which one failed.
  bool user_ok = ConstantTimeEquals(std::string_view(decoded).substr(0, colon), user);
  bool password_ok =
      login.password_matches && login.password_matches(std::string_view(decoded).substr(colon + 1));
  return user_ok && password_ok;
}

bool AccessAllowed(std::string_view remote, std::string_view local, std::string_view authorization,
                   const LoginSource& login) {
  std::string user = login.user_name ? login.user_name() : std::string();
  // The order matters: no login means open access, then the local network passes without
  // credentials, and only then is the header required.
  if (user.empty()) return true;
  if (SameLocalNetwork(remote, local)) return true;
  if (authorization.empty()) return false;
  return CredentialsMatch(authorization, login);
}

namespace {

// Browsers send their credentials with every request, and the stored password is a slow hash by
// design; the last pair that passed is remembered as a keyed digest together with the stored
// password text, so a changed password or user name invalidates it.
class VerifiedLoginCache {
 public:
  VerifiedLoginCache() {
    // A random key is drawn once libsodium has initialised.
    if (sodium_init() >= 0) crypto_generichash_keygen(key_.data());
  }
  bool Matches(std::string_view stored, std::string_view password) const {
    // Nothing matches before the first successful check.
    if (!valid_) return false;
    auto digest = Digest(stored, password);
    return sodium_memcmp(digest.data(), last_.data(), digest.size()) == 0;
  }
  void Remember(std::string_view stored, std::string_view password) {
    last_ = Digest(stored, password);
    valid_ = true;
  }

 private:
  using DigestBytes = std::array<unsigned char, crypto_generichash_BYTES>;
  DigestBytes Digest(std::string_view stored, std::string_view password) const {
    DigestBytes digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, key_.data(), key_.size(), digest.size());
    // The length prefix keeps the boundary between the two texts, so stored "ab" with password "c"
    // digests "2:ab" then "c" and differs from "a" with "bc".
    std::string length = std::to_string(stored.size()) + ":";
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(length.data()),
                              length.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(stored.data()),
                              stored.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                              password.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
  }

  std::array<unsigned char, crypto_generichash_KEYBYTES> key_{};
  DigestBytes last_{};
  bool valid_ = false;
};

}  // namespace

LoginSource ConfiguredLogin() {
  LoginSource login;
  login.user_name = [] {
    return RemoveQuotes(GetIniSetting(kSettingsSection, "LoginUserName", "", kSettingsFile));
  };
  login.password_matches = [](std::string_view password) {
    // One cache, created on first use, is shared by every LoginSource this function returns and
    // holds a single pair, so a different passing password replaces the last one.
    static VerifiedLoginCache cache;
    std::string stored = GetIniSetting(kSettingsSection, "LoginPassword", "", kSettingsFile);
    if (cache.Matches(stored, password)) return true;
    // Only a password that passes CheckLoginPassword is remembered, together with the stored text
    // read above.
    if (!CheckLoginPassword(password)) return false;
    cache.Remember(stored, password);
    return true;
  };
  return login;
}

}  // namespace tessamon
