// The component's one state object.
//
// Everything the component keeps between calls lives here: the job state that the pipeline
// shares (folder, base name, resolution table, last PDF, target application), the database
// objects of the filing, the open setup form, and the services a job uses (settings store,
// message presenter, clock, scanner back end). All TallixClass objects of a process share
// one instance (`ComponentState::process()`); tests build their own and inject the services.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/job_record.hpp"
#include "core/locale_text.hpp"
#include "core/private_api.hpp"
#include "settings/resolution_table.hpp"

namespace autotallix {

class SettingsStore;
class MessagePresenter;
class ScannerControl;
class ScannerChooser;
class PdfToolkit;
class FontCatalog;
class FrmScan;
class JetDatabase;
class OdbcWorkspace;
class OdbcConnection;

struct AUTOTALLIX_PRIVATE_API ComponentState {
  // --- job state, overwritten by each job ---------------------------------------------------
  std::string g_strPath;         // output folder of the current job, as the caller gave it
  std::string g_strFileName;     // base name of the output, without extension
  ResolutionTable g_arrResolution;
  std::string g_strPdfFile;      // PDF of the last conversion; empty after a failed one
  std::string g_strApplication;  // "Tallix" or "Murvane": the filing's target
  std::int16_t g_intSqlVer = 0;  // the target's "sqlver": 0 embedded file, else ODBC
  bool g_blnShowMessages = false;

  // What the running (or the last) scan job has done. The job's success test and the hosts'
  // "last PDF" read this, not a file that an earlier run left under the same name.
  JobRecord job;

  // --- document database objects of the filing ---------------------------------------------
  std::shared_ptr<JetDatabase> g_dbJet;
  std::shared_ptr<OdbcWorkspace> g_wsOdbc;
  std::shared_ptr<OdbcConnection> g_conOdbc;

  // --- the setup form, while a job has it ---------------------------------------------------
  std::shared_ptr<FrmScan> form;

  // --- jobs in progress: a job must not start while another one runs -----------------------
  std::mutex jobMutex;
  bool setupRunning = false;  // the setup dialog is open (a test scan may run inside it)
  bool scanRunning = false;   // a scan (silent or test) is running
  std::atomic<int> objectsAlive{0};  // TallixClass objects on this state

  // --- services ------------------------------------------------------------------------------
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<MessagePresenter> presenter;
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  /// Makes the scanner control of a new form.
  std::function<std::unique_ptr<ScannerControl>()> makeScanner;
  /// Lets the operator choose a scanner; used by the scanner control's SelectScanner.
  std::shared_ptr<ScannerChooser> chooser;
  /// Makes the PDF toolkit object of one conversion or stamp; empty means the built-in one.
  std::function<std::unique_ptr<PdfToolkit>()> makePdfToolkit;
  /// The fonts found for headers, kept for the state's life (pdf/font_catalog.hpp makes it on
  /// first use): a second stamp does not start fontconfig afresh.
  std::shared_ptr<FontCatalog> fonts;
  std::mutex fontsMutex;
  /// Told of every message as it is logged, on the job's thread (the CLI repeats a failed
  /// job's messages with it).
  std::function<void(long code, std::string_view message)> onMessage;
  /// Told of the running job's progress, on the job's thread (the CLI shows it).
  std::function<void(const JobProgress&)> onProgress;
  /// Set from any thread to ask the running job to stop; cleared when a job starts.
  std::atomic<bool> cancelRequested{false};

  /// Passes one report to `onProgress`, if there is one; a failing hook is ignored.
  void reportProgress(JobPhase phase, int done, int total = 0) noexcept;

  /// The settings store, opened at its default path on first use (from any thread).
  SettingsStore& store();

  /// The process's one instance, with the default services.
  static ComponentState& process();

 private:
  std::mutex settingsMutex_;
};

}  // namespace autotallix
