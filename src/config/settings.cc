/*
 * Reads each main setting of section "Sonar" through GetIniSetting, converts the text by that
 * setting's rule and stores it in the process's one SettingsRecord. Interval splits and the
 * receiver port go to whatever hooks other subsystems have set in SettingsHooks. SetIniValue looks
 * up the name's position in kMainSettingKeys, and that position picks both the default in
 * kMainSettingDefaults and the MainSetting case, so the three lists must stay aligned. A
 * conversion that throws is caught and logged inside SetIniValue, so the other settings still
 * load. The login password part checks typed text against a stored libsodium hash or the older
 * dotted cipher form, and at start-up rewrites the older form as a hash.
 */
#include "config/settings.h"

#include <sodium.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "config/ini_access.h"
#include "core/log.h"
#include "core/text.h"

namespace tessamon {
namespace {

// Defaults of kMainSettingKeys, position for position.
// clang-format off
constexpr std::array<std::string_view, 26> kMainSettingDefaults = {
    "", "", "8027", "False", "Black", "StyleNoBody.css", "FF.0067:00",  // SerialPort .. UID
    "false", "false", "false", "false",         // ShowSetup .. ShowReceiveDetail
    "", "1000", "0", "0", "false", "false",     // PeriodicScriptInterval .. AcceptVisonic
    "0", "0", "0", "", "",                      // Metric .. TxSerialPort
    "0", "0", "100", "0"};                      // Weight .. ReadingSelection
// clang-format on

enum MainSetting {
  // SetIniValue casts a position in kMainSettingKeys to this enum, so a new key must be inserted
  // here and in kMainSettingDefaults at the same position.
  kSerialPort,
  kSerialIP,
  kServerPort,
  kDebugLog,
  kBackground,
  kStyleSheet,
  kUID,
  kShowSetup,
  kShowOnlyUsed,
  kShowReceiveMessages,
  kShowReceiveDetail,
  kPeriodicScriptInterval,
  kRangingInterval,
  kIRSchema,
  kMode,
  kHideRemoved,
  kAcceptVisonic,
  kMetric,
  kHysteresis,
  kDisableDiscovery,
  kTxSerialIP,
  kTxSerialPort,
  kWeight,
  kMinDistance,
  kMaxDistance,
  kReadingSelection,
};

// RangingInterval values below this are raised to it both before splitting and when stored.
constexpr int32_t kMinRangingInterval = 600;
constexpr int32_t kRangingPeriod = 30000;

// A 16-bit whole number, rounded half to even; out of range is an overflow failure.
int32_t WholeNumber(double value) {
  const double rounded = RoundHalfEven(value);
  // Written as a negated range test so that NaN, for which every comparison is false, also throws.
  if (!(rounded >= -32768 && rounded <= 32767)) throw std::overflow_error("Overflow");
  return static_cast<int32_t>(rounded);
}

// A single-precision real, kept in the record's double.
double Single(double value) {
  // Values beyond float range throw instead of turning into infinity in the cast; the cast also
  // drops precision, so 0.1 is kept as the float nearest 0.1.
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) throw std::overflow_error("Overflow");
  return static_cast<float>(value);
}

void Arm(const RangingSplit& split) {
  // An empty std::function tests false, so an unset hook is skipped.
  if (const auto& hook = GetSettingsHooks().arm_ranging_timer) hook(split);
}

void Arm(const std::optional<PeriodicSplit>& split) {
  if (const auto& hook = GetSettingsHooks().arm_periodic_script) hook(split);
}

const std::string kLoginPasswordKey = "LoginPassword";
bool cheap_hashing = false;

void EnsureSodium() {
  // The static initialiser runs sodium_init once per process; a failure is remembered and every
  // later call throws again.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// Browsers resend Basic credentials with every request, and a full hash check per request would
// cost the node its memory limit and a good part of a second each time. The last password that
// verified is remembered as a keyed digest (the key is random per process), together with the
// stored hash it matched; failed attempts always pay the full check.
struct VerifiedLogin {
  std::string stored;
  unsigned char digest[crypto_generichash_BYTES] = {};
  bool valid = false;
};

void LoginDigest(std::string_view plain, unsigned char (&digest)[crypto_generichash_BYTES]) {
  // Filled with random bytes on the first call only, so remembered digests mean something only
  // within one process. VerifyHashed calls EnsureSodium before reaching here.
  static unsigned char key[crypto_generichash_KEYBYTES];
  static const bool keyed = (randombytes_buf(key, sizeof key), true);
  (void)keyed;
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(plain.data()),
                     plain.size(), key, sizeof key);
}

bool VerifyHashed(const std::string& stored, std::string_view plain) {
  static VerifiedLogin last;
  EnsureSodium();
  unsigned char digest[crypto_generichash_BYTES];
  LoginDigest(plain, digest);
  // A hit needs the same stored hash as well as the same digest, so a changed stored password
  // makes the remembered one useless without any reset. sodium_memcmp compares in constant time.
  if (last.valid && last.stored == stored &&
      sodium_memcmp(last.digest, digest, sizeof digest) == 0) {
    return true;
  }
  // A failed check returns before the cache is touched, so the previously remembered login stays.
  if (crypto_pwhash_str_verify(stored.c_str(), plain.data(), plain.size()) != 0) return false;
  last.stored = stored;
  std::copy(std::begin(digest), std::end(digest), std::begin(last.digest));
  last.valid = true;
  return true;
}

// The old stored form: decimal codes separated by ".".
bool IsEncipheredForm(std::string_view text) {
  // "12.45.3" qualifies; a crypto_pwhash_str hash, which begins with '$', never does, nor does
  // empty text.
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::string StoredLoginPassword() {
  // The empty default makes a missing key read as no password.
  return RemoveQuotes(GetIniSetting(kSettingsSection, kLoginPasswordKey, "", kSettingsFile));
}

}  // namespace

SettingsRecord& Settings() {
  static SettingsRecord record;
  return record;
}

SettingsHooks& GetSettingsHooks() {
  static SettingsHooks hooks;
  return hooks;
}

// Worked examples: 600 gives skip 0 and first 600; 75000 gives skip 2 and first 15000. For 60000
// the remainder is 0, so first becomes 30000 and skip drops to 1. In every case first + skip ×
// 30000 equals the raised interval.
RangingSplit SplitRangingInterval(int32_t interval_ms) {
  const int32_t interval = std::max(interval_ms, kMinRangingInterval);
  RangingSplit split;
  split.skip_count = interval / kRangingPeriod;
  split.first_interval_ms = interval - split.skip_count * kRangingPeriod;
  if (split.first_interval_ms == 0) {
    split.first_interval_ms = kRangingPeriod;
    --split.skip_count;
  }
  return split;
}

std::optional<PeriodicSplit> SplitPeriodicInterval(std::string_view text) {
  if (!IsNumericText(text)) return std::nullopt;
  const std::optional<int32_t> seconds = RoundToInt32(LeadingNumber(text));
  // A negative interval cannot arm a timer: no periodic script, as for a text that is no number.
  if (!seconds || *seconds < 0) return std::nullopt;
  // Minutes are counted from the rounded seconds so that the script runs every T seconds.
  PeriodicSplit split;
  // 90 s gives minute_count 1 and first 30000 ms. 120 s gives remainder 0, so minute_count becomes
  // 1 and first 60000. 0 s gives minute_count -1 and first 60000.
  split.minute_count = *seconds / 60;
  const int32_t remainder = *seconds % 60;
  if (remainder != 0) {
    split.first_interval_ms = remainder * 1000;
  } else {
    --split.minute_count;
    split.first_interval_ms = 60000;
  }
  return split;
}

bool FlagValue(std::string_view text) {
  const std::string value = ToLower(RemoveQuotes(text));
  // Lower-casing makes "TRUE" and "True" count as true.
  return value == "true" || LeadingNumber(value) != 0;
}

std::string NormalizeUID(std::string_view uid) {
  if (uid.find(':') != std::string_view::npos) return std::string(uid);
  // "FF006700" becomes "FF" + "." + "0067" + ":00". Characters after the sixth are dropped; "F"
  // becomes "F.:00".
  std::string normal(uid.substr(0, 2));
  normal.append(".");
  if (uid.size() > 2) normal.append(uid.substr(2, 4));
  normal.append(":00");
  return normal;
}

void SetIniValue(std::string_view name) {
  try {
    const auto found = std::find_if(kMainSettingKeys.begin(), kMainSettingKeys.end(),
                                    [name](std::string_view key) { return IEquals(key, name); });
    if (found == kMainSettingKeys.end()) return;
    const size_t index = static_cast<size_t>(found - kMainSettingKeys.begin());
    // The default passed is the one at the key's own position.
    const std::string raw =
        GetIniSetting(kSettingsSection, *found, kMainSettingDefaults[index], kSettingsFile);
    SettingsRecord& s = Settings();

    switch (static_cast<MainSetting>(index)) {
      case kSerialPort:
        s.serial_port = RemoveQuotes(raw);
        break;
      case kSerialIP:
        s.serial_ip = RemoveQuotes(raw);
        break;
      case kServerPort:
        s.server_port = RemoveQuotes(raw);
        break;
      case kDebugLog:
        s.debug_log = FlagValue(raw);
        // The logging switch is told at once, not only through the record.
        SetDebugLog(s.debug_log);
        break;
      case kBackground:
        // Kept with any quotes, unlike the text settings around it.
        s.background = raw;
        break;
      case kStyleSheet:
        s.style_sheet = RemoveQuotes(raw);
        break;
      case kUID:
        s.uid = NormalizeUID(RemoveQuotes(raw));
        break;
      case kShowSetup:
        s.show_setup = FlagValue(raw);
        break;
      case kShowOnlyUsed:
        s.show_only_used = FlagValue(raw);
        break;
      case kShowReceiveMessages:
        s.show_receive_messages = FlagValue(raw);
        break;
      case kShowReceiveDetail:
        s.show_receive_detail = FlagValue(raw);
        break;
      case kPeriodicScriptInterval:
        // The raw text is stored even when it is not numeric; the hook then receives nullopt.
        s.periodic_script_interval = raw;
        Arm(SplitPeriodicInterval(raw));
        break;
      case kRangingInterval: {
        const std::optional<int32_t> interval = RoundToInt32(LeadingNumber(RemoveQuotes(raw)));
        // A value outside int32 throws before any ranging field is written, so both ranging fields
        // keep their previous values.
        if (!interval) throw std::overflow_error("Overflow");
        const RangingSplit split = SplitRangingInterval(*interval);
        // Stores the raised value, matching what the split was computed from.
        s.ranging_interval = std::max(*interval, kMinRangingInterval);
        s.ranging_skip_count = split.skip_count;
        Arm(split);
        break;
      }
      case kIRSchema:
        s.ir_schema = FlagValue(raw);
        break;
      case kMode:
        // A value outside 16-bit range throws, and mode keeps its previous value.
        s.mode = WholeNumber(LeadingNumber(raw));
        break;
      case kHideRemoved:
        s.hide_removed = FlagValue(raw);
        break;
      case kAcceptVisonic:
        s.accept_visonic = FlagValue(raw);
        break;
      case kMetric:
        s.metric = WholeNumber(LeadingNumber(raw));
        break;
      case kHysteresis:
        s.hysteresis = Single(LeadingNumber(raw));
        break;
      case kDisableDiscovery:
        s.disable_discovery = FlagValue(raw);
        break;
      case kTxSerialIP:
        s.tx_serial_ip = RemoveQuotes(raw);
        break;
      case kTxSerialPort:
        s.tx_serial_port = RemoveQuotes(raw);
        break;
      case kWeight: {
        double weight = Single(LeadingNumber(raw));
        // Clamped to 0 .. 0.99f: 1.5 becomes the float nearest 0.99, and -0.2 becomes 0.
        if (weight > 0.99f) weight = 0.99f;
        if (weight < 0) weight = 0;
        s.weight = weight;
        break;
      }
      case kMinDistance:
        s.min_distance = Single(LeadingNumber(raw));
        break;
      case kMaxDistance:
        s.max_distance = Single(LeadingNumber(raw));
        break;
      case kReadingSelection: {
        const std::string text = RemoveQuotes(raw);
        // Unlike Mode and Metric, non-numeric text throws here instead of going through
        // LeadingNumber.
        if (!IsNumericText(text)) throw std::invalid_argument("Type mismatch");
        s.reading_selection = WholeNumber(LeadingNumber(text));
        break;
      }
    }
  } catch (const std::exception& error) {
    // Each conversion throws before its field is assigned, so the field keeps its previous value
    // and InitIniKeys goes on with the next key.
    LogFailure("SetIniValue", error);
  }
}

void InitIniKeys() {
  try {
    // SetIniValue catches its own errors, so this catches only what escapes it.
    for (std::string_view key : kMainSettingKeys) SetIniValue(key);
  } catch (const std::exception& error) {
    LogFailure("InitIniKeys", error);
  }
}

void InitINIVariables() {
  try {
    InitIniKeys();
    const SettingsRecord& s = Settings();
    const SettingsHooks& hooks = GetSettingsHooks();
    if (!s.serial_port.empty()) {
      // With no receiver_link_open hook the link counts as closed, and the opener is called if it
      // is set.
      const bool open = hooks.receiver_link_open && hooks.receiver_link_open();
      if (!open && hooks.open_receiver_link) hooks.open_receiver_link(s.serial_port);
    }
  } catch (const std::exception& error) {
    LogFailure("InitINIVariables", error);
  }
  // Outside the try, so the upgrade runs even when loading failed; it catches its own errors.
  UpgradeLoginPasswordIfLegacy();
}

// ---- Login password ----

std::string EnCryptVBS(std::string_view text, std::string_view key) {
  try {
    if (text.empty()) return {};
    if (key.empty()) throw std::invalid_argument("empty key");
    std::string result;
    size_t j = 0;
    for (unsigned char c : text) {
      // j is advanced before use, so the first character pairs with key[1] and key[0] is used only
      // after wrapping. With a one-character key j stays 0.
      j = (j + 1) % key.size();
      const unsigned x = c ^ static_cast<unsigned char>(key[j]);
      result.append(".").append(std::to_string(x));
    }
    // Drops the "." put before the first code.
    return result.substr(1);
  } catch (const std::exception& error) {
    LogFailure("EnCryptVBS", error);
    return {};
  }
}

std::string DeCryptVBS(std::string_view text, std::string_view key) {
  try {
    if (text.empty()) return {};
    if (key.empty()) throw std::invalid_argument("empty key");
    std::string result;
    size_t j = 0;
    for (const std::string& part : Split(text, '.')) {
      if (!IsNumericText(part)) throw std::invalid_argument("Type mismatch");
      const double code = RoundHalfEven(LeadingNumber(part));
      // Each part must round to 0..255; anything else empties the whole result through the catch.
      if (!(code >= 0 && code <= 255)) throw std::invalid_argument("Invalid procedure call");
      // Advances the key index exactly as EnCryptVBS does, so the same key inverts it.
      j = (j + 1) % key.size();
      result.push_back(
          static_cast<char>(static_cast<unsigned>(code) ^ static_cast<unsigned char>(key[j])));
    }
    return result;
  } catch (const std::exception& error) {
    LogFailure("DeCryptVBS", error);
    return {};
  }
}

std::string PasswordKey() {
  std::string key = RemoveQuotes(
      GetIniSetting(kSettingsSection, "PasswordKey", kDefaultPasswordKey, kSettingsFile));
  // An empty setting also falls back to the default key.
  return key.empty() ? std::string(kDefaultPasswordKey) : key;
}

void SetPasswordHashingForTests(bool cheap) { cheap_hashing = cheap; }

std::string HashLoginPassword(std::string_view plain) {
  try {
    EnsureSodium();
    // cheap_hashing is set only through SetPasswordHashingForTests.
    const unsigned long long ops =
        cheap_hashing ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t memory =
        cheap_hashing ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    char hashed[crypto_pwhash_STRBYTES];
    // crypto_pwhash_str writes a NUL-terminated string into the buffer and returns non-zero on
    // failure.
    if (crypto_pwhash_str(hashed, plain.data(), plain.size(), ops, memory) != 0) {
      throw std::runtime_error("out of memory");
    }
    return hashed;
  } catch (const std::exception& error) {
    LogFailure("HashLoginPassword", error);
    return {};
  }
}

bool CheckLoginPassword(std::string_view plain) {
  try {
    const std::string stored = StoredLoginPassword();
    if (stored.empty()) return plain.empty();
    // crypto_pwhash_str output begins with '$', which the old dotted form cannot contain.
    if (stored.front() == '$') return VerifyHashed(stored, plain);
    if (!IsEncipheredForm(stored)) return false;
    const std::string deciphered = DeCryptVBS(stored, PasswordKey());
    // The sizes must match before sodium_memcmp, which compares a fixed length. An empty result
    // means DeCryptVBS failed.
    if (deciphered.empty() || deciphered.size() != plain.size()) return false;
    EnsureSodium();
    return sodium_memcmp(deciphered.data(), plain.data(), plain.size()) == 0;
  } catch (const std::exception& error) {
    LogFailure("CheckLoginPassword", error);
    return false;
  }
}

void SaveLoginPassword(std::string_view plain) {
  try {
    // Returns before writing, so the stored password stays.
    if (plain.empty()) return;
    const std::string hashed = HashLoginPassword(plain);
    if (hashed.empty()) return;
    SaveIniSetting(kSettingsSection, kLoginPasswordKey, hashed, kSettingsFile);
  } catch (const std::exception& error) {
    LogFailure("SaveLoginPassword", error);
  }
}

bool UpgradeLoginPasswordIfLegacy() {
  try {
    const std::string stored = StoredLoginPassword();
    // Once a hash is stored the check fails, so the upgrade happens at most once.
    if (!IsEncipheredForm(stored)) return false;
    std::string plain = DeCryptVBS(stored, PasswordKey());
    if (plain.empty()) return false;
    const std::string hashed = HashLoginPassword(plain);
    // Wipes the plain password before any return that follows.
    sodium_memzero(plain.data(), plain.size());
    if (hashed.empty()) return false;
    SaveIniSetting(kSettingsSection, kLoginPasswordKey, hashed, kSettingsFile);
    return true;
  } catch (const std::exception& error) {
    LogFailure("UpgradeLoginPasswordIfLegacy", error);
    return false;
  }
}

}  // namespace tessamon
