#include "core/tessamon_form.h"

#include <spawn.h>
#include <sys/wait.h>

#include <exception>

#include "config/ini_access.h"
#include "config/ini_tool.h"
#include "config/settings.h"
#include "config/settings_record.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/monitor.h"
#include "core/node.h"
#include "core/paths.h"
#include "core/xap_send.h"
#include "sensors/sensors.h"
#include "web/tcp_server.h"
#include "xap/bsc.h"
#include "xap/interest.h"
#include "xap/transport.h"

extern char** environ;

namespace tessamon {

namespace {

// Values read by InitXap for the transport.
struct XapIdentity {
  std::string interface_address = "Default";
  std::string broadcast_address = "Default";
  std::string uid = "FF.0067:00";
};
XapIdentity xap_identity;

// ---- The steps, each calling the subsystem that owns it. A step whose owner is not built yet
// (scripting, the desktop front end) does nothing. ----
void CreateApplicationObject() {}           // WIRE(script): the script host object and engine
void LoadHttpServer() { GetTCPServer().Load(); }
// Steps 4 and 5, and the Init of step 6: the bound port, or zero or a negative error number.
int StartXapTransport(const XapIdentity& identity, TessamonForm& form) {
  InstallBscEndpoint();
  XapTransport& xap = Xap();
  form.get_message = [] { return Xap().GetMessage(); };
  form.dispatch_message = [](const std::string& text) { Readmessage(text); };
  xap.RegisterNewMessageCallback([&form] { form.OnMessage(); });
  xap.SetXapSource("vornik.Sonar." + ComputerName());
  xap.SetXapUID(NormalizeUID(identity.uid));
  xap.SetBroadcastAddress(identity.broadcast_address);
  xap.SetInterfaceAddress(identity.interface_address);
  return xap.Init();
}
void SendFirstHeartbeat() { Xap().SendHeartbeat(60); }
void CreateSensorCollections() { InitSensors(); }
void InitMessagesOfInterest() {
  ResetInterest();
  InitFilterDictionary();
  InitDeviceDictionary();
}
void InitINIVariablesStep() { InitINIVariables(); }
void LoadStoredSensors() {
  InitIniSection(kSensorSection, kSensorFile);
  BuildTagDictionary();
}
void ArmPeriodicScript() {}                 // WIRE(script): periodic script timer
// Waits, as the mode bytes do, for a receiver connection still being made by the settings load.
void InitW800Step() { InitW800(); }
void SaveLastChangeStep() { SaveLastChange(); }
void SaveDeviceDictionaryStep() { SaveDeviceDictionary(); }
void UnloadXapTransport() { DestroyXapTransport(); }
void UnloadHttpServer() { GetTCPServer().Unload(); }
void ShowTrayIcon() {}                      // the desktop front end; headless by default
void RemoveTrayIcon() {}                    // the desktop front end; headless by default

}  // namespace

void TessamonForm::Load(const std::string& root) {
  try {
    // 1
    SetXapReady(false);
    SetExiting(false);
    pump_busy_ = false;
    // 2, 3
    InitXap(root);
    // 4-6
    const int port = StartXapTransport(xap_identity, *this);
    if (port > 0) {
      SendFirstHeartbeat();
      SetXapReady(true);
      LogEvent(kAppName, "Using xAP port " + std::to_string(port));
      SendXap("", "time.query", "time.query", XapItems({{"id", "*"}}));
    } else {
      WriteLogLine(kAppName, "xAP Init Error " + std::to_string(port) + " occurred");
    }
    // 7
    InitHW();
    // 8-10
    GetEchoWindow().Load();
    ShowTrayIcon();
  } catch (const std::exception& error) {
    const Failure failure{0, error.what()};
    WriteLogLine(kAppName, "Main Load", &failure);
  }
}

void TessamonForm::InitXap(const std::string& root) {
  int step = 0;
  try {
    step = 1;
    ComputerName();
    step = 2;
    SetExecutablePath(ShareRewrite(RealExecutablePath()));
    SetInstallRoot(root.empty() ? ExecutableFolder() : root);
    step = 3;
    CreateFolders(GetPaths().root + "/Config/x");
    CreateFolders(GetPaths().root + "/Data/x");
    step = 4;
    // The script host object's creation makes sure the log file exists.
    AppendToFile(GetPaths().log_file, "");
    CreateApplicationObject();
    // From here on a bad INI line or a failed save is reported.
    SetIniReportingEnabled(true);
    step = 5;
    App_Initialize();
    step = 6;
    xap_identity.interface_address =
        GetIniSetting("Interface", "InterfaceAddress", "Default", "vornikXap.ini");
    xap_identity.broadcast_address =
        GetIniSetting("Interface", "BroadcastAddress", "Default", "vornikXap.ini");
    xap_identity.uid = GetIniSetting("Sonar", "UID", "FF.0067:00", "Tessamon.ini");
  } catch (const std::exception& error) {
    LogFailure("InitXap", error, step);
  }
}

void TessamonForm::App_Initialize() {
  int step = 0;
  try {
    step = 1;
    InitIniCache();
    step = 2;
    LoadHttpServer();
  } catch (const std::exception& error) {
    LogFailure("App_Initialize", error, step);
  }
}

void TessamonForm::InitHW() {
  int step = 0;
  try {
    step = 1;
    GetEchoWindow().Load();
    step = 3;
    CreateSensorCollections();
    step = 5;
    InitMessagesOfInterest();
    step = 6;
    InitINIVariablesStep();
    step = 7;
    LoadStoredSensors();
    step = 8;
    ArmPeriodicScript();
    step = 9;
    InitW800Step();
    step = 10;
    SendModeBytes();
  } catch (const std::exception& error) {
    LogFailure(" InitHW: ", error, step);
  }
}

void TessamonForm::OnMessage() {
  if (pump_busy_) return;
  pump_busy_ = true;
  try {
    while (get_message) {
      const std::string message = get_message();
      if (message.empty()) break;
      if (dispatch_message) dispatch_message(message);
    }
  } catch (const std::exception& error) {
    const Failure failure{0, error.what()};
    WriteLogLine(kAppName, "Main OnMessage", &failure);
  }
  pump_busy_ = false;
}

void TessamonForm::TrayIconCallback(int message) {
  // 514: left button released, 517: right button released. The headless node has no menu to
  // pop up; the desktop front end shows it.
  (void)message;
}

void TessamonForm::MenuArray_Click(int index) {
  switch (index) {
    case 0:
      OpenInBrowser("\\status");
      break;
    case 4:
      GetEchoWindow().Show();
      break;
    case 5:
      OpenInBrowser("\\Help\\Tessamon\\Tessamon.pdf");
      break;
    case 7:
      SetExiting(true);
      Unload();
      if (on_exit) on_exit();
      break;
    default:
      // "GUI", "System Config", "System Status" and the separator do nothing.
      break;
  }
}

void TessamonForm::OpenInBrowser(const std::string& path) {
  const std::string url = "http://localhost:" + Settings().server_port + path;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    WriteLogLine(kAppName, "No display to open " + url);
    return;
  }
  // Started with an argument vector, never through a shell.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    WriteLogLine(kAppName, "Unable to start xdg-open for " + url);
  }
}

void TessamonForm::Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  const auto attempt = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  attempt(SaveLastChangeStep);
  attempt(SaveDeviceDictionaryStep);
  attempt(FlushIniCache);
  attempt(RemoveTrayIcon);
  attempt(UnloadCommAndTimer);
  attempt([] { GetEchoWindow().Unload(); });
  attempt(UnloadXapTransport);
  attempt(UnloadHttpServer);
  attempt(ResetXapSend);
}

}  // namespace tessamon
