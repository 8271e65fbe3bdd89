// Reading the node's main settings (section "Sonar" of "Tessamon.ini") into the settings record,
// and the stored form of the login password.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "config/settings_record.h"

namespace tessamon {

inline constexpr std::string_view kSettingsFile = "Tessamon.ini";
inline constexpr std::string_view kSettingsSection = "Sonar";

// The main settings in the order InitIniKeys reads them, spelled as they are written.
// clang-format off
inline constexpr std::array<std::string_view, 26> kMainSettingKeys = {
    "SerialPort", "SerialIP", "ServerPort", "DebugLog", "Background", "StyleSheet", "UID",
    "ShowSetup", "ShowOnlyUsed", "ShowReceiveMessages", "ShowReceiveDetail",
    "PeriodicScriptInterval", "RangingInterval", "IRSchema", "Mode", "HideRemoved",
    "AcceptVisonic", "Metric", "Hysteresis", "DisableDiscovery", "TxSerialIP", "TxSerialPort",
    "Weight", "MinDistance", "MaxDistance", "ReadingSelection"};
// clang-format on

// Start-up: reads every main setting, then opens the receiver link when "SerialPort" is set and
// the link is not open yet, and turns a login password still stored in the old enciphered form
// into a hash (written at the next flush).
void InitINIVariables();
// Calls SetIniValue for each of kMainSettingKeys in order.
void InitIniKeys();
// Reads one main setting into the settings record (name matched without regard to case); the
// interval settings also arm their timers through the settings hooks. Unknown names do nothing.
// A value that cannot be read keeps the field's previous value.
void SetIniValue(std::string_view name);

// The reading rules of setting texts.
bool FlagValue(std::string_view text);  // quotes removed; "true" or a non-zero leading number
// "FF006700" -> "FF.0067:00"; a value holding ":" stays as it is.
std::string NormalizeUID(std::string_view uid);

// ---- Login password ----
//
// "LoginPassword" of section "Sonar" is stored as a libsodium crypto_pwhash_str hash. Values
// written by older installations are enciphered with EnCryptVBS and the password key (setting
// "PasswordKey" of section "Sonar", five characters, default kDefaultPasswordKey); they are still
// accepted and are replaced by a hash.
inline constexpr std::string_view kDefaultPasswordKey = "Sonar";

// Cipher of the old stored form: each character XOR the key, used cyclically from the key's
// second character, written as decimal codes separated by ".".
std::string EnCryptVBS(std::string_view text, std::string_view key);
// The inverse; empty (and logged as "DeCryptVBS") when a part is not a number.
std::string DeCryptVBS(std::string_view text, std::string_view key);
// The password key of the installation.
std::string PasswordKey();

// A crypto_pwhash_str hash of `plain`; empty when hashing fails (logged).
std::string HashLoginPassword(std::string_view plain);
// True when `plain` is the stored login password. An empty stored password matches only the
// empty text; a stored value that is neither a hash nor the old form matches nothing.
bool CheckLoginPassword(std::string_view plain);
// Stores `plain` hashed as "LoginPassword" through SaveIniSetting (reaches the disk at the next
// flush). An empty `plain` keeps the stored password.
void SaveLoginPassword(std::string_view plain);
// Replaces a stored password in the old enciphered form by its hash; true when it did.
bool UpgradeLoginPasswordIfLegacy();
// Hashing cost: the interactive limits by default; tests may lower it to the library minimum.
void SetPasswordHashingForTests(bool cheap);

}  // namespace tessamon
