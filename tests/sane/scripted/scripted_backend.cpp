// A scripted SANE back end: a scanner whose sources, modes, paper and faults are set by
// environment variables, for what no real device can be made to do on demand. SANE's dll
// loader finds it as libsane-scripted.so.1 (through LD_LIBRARY_PATH) when "scripted" is listed
// in the dll.conf of SANE_CONFIG_DIR.
//
// SCRIPTED_DEVICES  "name|vendor|model;..."            default "feeder|Scripted|Feeder 1"
// SCRIPTED_SOURCES  "kind:Name|..." kind flatbed, feeder or duplex (two pages a sheet)
//                                                      default "flatbed:Flatbed|feeder:ADF"
// SCRIPTED_MODES    "kind:Name|..." kind lineart, gray or color
//                                                      default "lineart:Lineart|gray:Gray|color:Color"
// SCRIPTED_SHEETS   sheets in the feeder at sane_open; default 5
// SCRIPTED_FAULT    "WHAT@PAGE[:start|:read]": at the start of page PAGE (1 = the first page
//                   since sane_open), or halfway through reading it, WHAT happens:
//                   JAMMED, IO_ERROR, COVER_OPEN, NO_DOCS: that status;
//                   VANISH: IO_ERROR now and on every later call, and no longer listed;
//                   BLOCK: the call blocks until sane_cancel;
//                   ZEROS: sane_read returns no data and no end until sane_cancel;
//                   OPTION: the page comes whole, then every option read fails.
// SCRIPTED_OPEN     a status name: sane_open fails with it
// SCRIPTED_EXIT     "BLOCK": sane_exit never returns
// SCRIPTED_CLOSE    "BLOCK": sane_close never returns
// SCRIPTED_HANG     "CALL[@PAGE]", CALL one of init, open, devices, descriptor, option,
//                   parameters, start, read, cancel: that call hangs, deaf to sane_cancel
//                   (parameters, start and read on page PAGE, default 1; read halfway through
//                   the page), until the file SCRIPTED_RELEASE exists (for ever without one);
//                   it then fails with IO_ERROR
// SCRIPTED_LOG      a file that gets one line for each call into the back end that matters
//                   ("open NAME", "start N SOURCE MODE", "cancel", "close", "exit", ...)
//
// Page N of a device is white with its first N lines black, so that tests can tell pages apart.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

void log(const std::string& line) {
  const char* path = std::getenv("SCRIPTED_LOG");
  if (path == nullptr || *path == '\0') return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

SANE_Status statusNamed(const std::string& name) {
  static const std::map<std::string, SANE_Status> names = {
      {"JAMMED", SANE_STATUS_JAMMED},         {"IO_ERROR", SANE_STATUS_IO_ERROR},
      {"COVER_OPEN", SANE_STATUS_COVER_OPEN}, {"NO_DOCS", SANE_STATUS_NO_DOCS},
      {"DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY}, {"ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED},
      {"INVAL", SANE_STATUS_INVAL},           {"NO_MEM", SANE_STATUS_NO_MEM},
      {"VANISH", SANE_STATUS_IO_ERROR}};
  const auto it = names.find(name);
  return it == names.end() ? SANE_STATUS_INVAL : it->second;
}

struct Named {
  std::string kind;
  std::string name;
};

std::vector<Named> namedList(const char* variable, const char* fallback) {
  std::vector<Named> list;
  for (const std::string& entry : split(env(variable, fallback), '|')) {
    const std::size_t colon = entry.find(':');
    if (colon != std::string::npos) list.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
  }
  return list;
}

struct DeviceEntry {
  std::string name, vendor, model;
};

std::vector<DeviceEntry> deviceEntries() {
  std::vector<DeviceEntry> entries;
  for (const std::string& entry : split(env("SCRIPTED_DEVICES", "feeder|Scripted|Feeder 1"), ';')) {
    const auto fields = split(entry, '|');
    if (fields.size() == 3 && !fields[0].empty()) entries.push_back({fields[0], fields[1], fields[2]});
  }
  return entries;
}

struct Fault {
  std::string what;  // empty: none
  int page = 0;
  bool atRead = false;
};

Fault scriptedFault() {
  Fault fault;
  const std::string text = env("SCRIPTED_FAULT", "");
  const std::size_t at = text.find('@');
  if (at == std::string::npos) return fault;
  fault.what = text.substr(0, at);
  const std::string rest = text.substr(at + 1);
  fault.page = std::atoi(rest.c_str());
  fault.atRead = rest.find(":read") != std::string::npos;
  return fault;
}

// Devices that vanished stay gone until the library is started again.
std::mutex gMutex;
std::vector<std::string> gVanished;
std::vector<DeviceEntry> gEntries;
std::vector<SANE_Device> gDevices;
std::vector<const SANE_Device*> gDeviceList;

// The scripted hang of `call` on `page` (0: any), if one is set: waits to be released.
bool hangs(const std::string& call, int page = 0) {
  const std::string text = env("SCRIPTED_HANG", "");
  const std::size_t at = text.find('@');
  if (text.substr(0, at) != call) return false;
  if (page != 0 && page != (at == std::string::npos ? 1 : std::atoi(text.c_str() + at + 1))) return false;
  log("hang " + call);
  const std::string release = env("SCRIPTED_RELEASE", "");
  for (;;) {
    if (!release.empty()) {
      if (FILE* file = std::fopen(release.c_str(), "r")) {
        std::fclose(file);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  log("released " + call);
  return true;
}

enum Option { kCount, kSource, kMode, kResolution, kTlX, kTlY, kBrX, kBrY, kOptions };

struct Scanner {
  std::string name;
  std::vector<Named> sources, modes;
  std::vector<std::string> sourceNames, modeNames;
  std::vector<SANE_String_Const> sourceList, modeList;
  SANE_Option_Descriptor options[kOptions] = {};
  SANE_Range resolutionRange{50, 600, 1};
  SANE_Range xRange{SANE_FIX(0), SANE_FIX(215.9), 0};
  SANE_Range yRange{SANE_FIX(0), SANE_FIX(355.6), 0};

  std::size_t source = 0, mode = 0;
  SANE_Int resolution = 100;
  SANE_Fixed tl[2] = {0, 0};
  SANE_Fixed br[2] = {SANE_FIX(215.9), SANE_FIX(279.4)};

  Fault fault;
  int sheets = 0;
  int page = 0;          // pages started since sane_open
  bool backSide = false;  // the next duplex page is a sheet's back
  bool gone = false;
  bool optionsFail = false;

  std::mutex mutex;  // guards what sane_cancel may change from another thread
  std::condition_variable wake;
  bool cancelled = false;
  bool scanning = false;
  std::vector<SANE_Byte> data;
  std::size_t offset = 0;

  const std::string& sourceKind() const { return sources[source].kind; }
  SANE_Parameters parameters() const {
    SANE_Parameters p{};
    const std::string& kind = modes[mode].kind;
    p.format = kind == "color" ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.depth = kind == "lineart" ? 1 : 8;
    p.last_frame = SANE_TRUE;
    p.pixels_per_line = std::max(1, static_cast<int>(SANE_UNFIX(br[0] - tl[0]) / 25.4 * resolution));
    p.lines = std::max(1, static_cast<int>(SANE_UNFIX(br[1] - tl[1]) / 25.4 * resolution));
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    p.bytes_per_line = p.depth == 1 ? (p.pixels_per_line + 7) / 8 : p.pixels_per_line * channels;
    return p;
  }
  void fillPage() {
    const SANE_Parameters p = parameters();
    const bool lineArt = p.depth == 1;
    data.assign(static_cast<std::size_t>(p.bytes_per_line) * p.lines, lineArt ? 0x00 : 0xFF);
    const int black = std::min(page, p.lines);
    std::fill_n(data.begin(), static_cast<std::size_t>(p.bytes_per_line) * black, lineArt ? 0xFF : 0x00);
    offset = 0;
  }
  bool faultNow(bool atRead) const { return !fault.what.empty() && fault.page == page && fault.atRead == atRead; }
  // Waits until sane_cancel; the lock is held on entry and on return.
  void blockUntilCancel(std::unique_lock<std::mutex>& lock) {
    wake.wait(lock, [&] { return cancelled; });
  }
  void vanish() {
    gone = true;
    std::lock_guard lock(gMutex);
    gVanished.push_back(name);
  }
};

void describe(Scanner& s) {
  auto& o = s.options;
  o[kCount] = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS, SANE_TYPE_INT, SANE_UNIT_NONE,
               sizeof(SANE_Word), SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE, {nullptr}};
  const auto stringOption = [](const char* name, const char* title, const std::vector<std::string>& names,
                               std::vector<SANE_String_Const>& list) {
    SANE_Int size = 1;
    list.clear();
    for (const std::string& n : names) {
      list.push_back(n.c_str());
      size = std::max<SANE_Int>(size, static_cast<SANE_Int>(n.size() + 1));
    }
    list.push_back(nullptr);
    SANE_Option_Descriptor d{name, title, "", SANE_TYPE_STRING, SANE_UNIT_NONE, size,
                             SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_STRING_LIST, {nullptr}};
    d.constraint.string_list = list.data();
    return d;
  };
  o[kSource] = stringOption(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, s.sourceNames, s.sourceList);
  o[kMode] = stringOption(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, s.modeNames, s.modeList);
  const auto numberOption = [](const char* name, SANE_Value_Type type, SANE_Unit unit, const SANE_Range* range) {
    SANE_Option_Descriptor d{name, name, "", type, unit, sizeof(SANE_Word),
                             SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_RANGE, {nullptr}};
    d.constraint.range = range;
    return d;
  };
  o[kResolution] = numberOption(SANE_NAME_SCAN_RESOLUTION, SANE_TYPE_INT, SANE_UNIT_DPI, &s.resolutionRange);
  o[kTlX] = numberOption(SANE_NAME_SCAN_TL_X, SANE_TYPE_FIXED, SANE_UNIT_MM, &s.xRange);
  o[kTlY] = numberOption(SANE_NAME_SCAN_TL_Y, SANE_TYPE_FIXED, SANE_UNIT_MM, &s.yRange);
  o[kBrX] = numberOption(SANE_NAME_SCAN_BR_X, SANE_TYPE_FIXED, SANE_UNIT_MM, &s.xRange);
  o[kBrY] = numberOption(SANE_NAME_SCAN_BR_Y, SANE_TYPE_FIXED, SANE_UNIT_MM, &s.yRange);
}

SANE_Word clampWord(SANE_Word value, const SANE_Range* range) { return std::clamp(value, range->min, range->max); }

}  // namespace

EXPORT SANE_Status sane_scripted_init(SANE_Int* version, SANE_Auth_Callback) {
  if (version != nullptr) *version = SANE_VERSION_CODE(1, 0, 0);
  if (hangs("init")) return SANE_STATUS_IO_ERROR;
  std::lock_guard lock(gMutex);
  gVanished.clear();
  log("init");
  return SANE_STATUS_GOOD;
}

EXPORT void sane_scripted_exit() {
  log("exit");
  if (env("SCRIPTED_EXIT", "") == "BLOCK") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

EXPORT SANE_Status sane_scripted_get_devices(const SANE_Device*** list, SANE_Bool) {
  if (hangs("devices")) return SANE_STATUS_IO_ERROR;
  std::lock_guard lock(gMutex);
  gEntries.clear();
  for (const DeviceEntry& entry : deviceEntries()) {
    if (std::find(gVanished.begin(), gVanished.end(), entry.name) == gVanished.end()) gEntries.push_back(entry);
  }
  gDevices.clear();
  for (const DeviceEntry& e : gEntries) {
    gDevices.push_back({e.name.c_str(), e.vendor.c_str(), e.model.c_str(), "sheetfed scanner"});
  }
  gDeviceList.clear();
  for (const SANE_Device& d : gDevices) gDeviceList.push_back(&d);
  gDeviceList.push_back(nullptr);
  *list = gDeviceList.data();
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_scripted_open(SANE_String_Const name, SANE_Handle* handle) {
  const std::vector<DeviceEntry> entries = deviceEntries();
  const std::string wanted = name != nullptr ? name : "";
  const DeviceEntry* found = nullptr;
  for (const DeviceEntry& e : entries) {
    if (wanted.empty() || e.name == wanted) {
      found = &e;
      break;
    }
  }
  {
    std::lock_guard lock(gMutex);
    if (found != nullptr && std::find(gVanished.begin(), gVanished.end(), found->name) != gVanished.end()) {
      found = nullptr;
    }
  }
  log("open " + wanted);
  if (hangs("open")) return SANE_STATUS_IO_ERROR;
  if (found == nullptr) return SANE_STATUS_INVAL;
  const std::string openFault = env("SCRIPTED_OPEN", "");
  if (!openFault.empty()) return statusNamed(openFault);

  auto s = std::make_unique<Scanner>();
  s->name = found->name;
  s->sources = namedList("SCRIPTED_SOURCES", "flatbed:Flatbed|feeder:ADF");
  s->modes = namedList("SCRIPTED_MODES", "lineart:Lineart|gray:Gray|color:Color");
  if (s->sources.empty() || s->modes.empty()) return SANE_STATUS_INVAL;
  for (const Named& n : s->sources) s->sourceNames.push_back(n.name);
  for (const Named& n : s->modes) s->modeNames.push_back(n.name);
  s->sheets = std::atoi(env("SCRIPTED_SHEETS", "5").c_str());
  s->fault = scriptedFault();
  describe(*s);
  *handle = s.release();
  return SANE_STATUS_GOOD;
}

EXPORT void sane_scripted_close(SANE_Handle handle) {
  log("close");
  if (env("SCRIPTED_CLOSE", "") == "BLOCK") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  delete static_cast<Scanner*>(handle);
}

EXPORT const SANE_Option_Descriptor* sane_scripted_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
  auto* s = static_cast<Scanner*>(handle);
  if (hangs("descriptor")) return nullptr;
  if (option < 0 || option >= kOptions) return nullptr;
  return &s->options[option];
}

EXPORT SANE_Status sane_scripted_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                                SANE_Int* info) {
  auto* s = static_cast<Scanner*>(handle);
  if (info != nullptr) *info = 0;
  if (hangs("option")) return SANE_STATUS_IO_ERROR;
  if (s->gone || s->optionsFail) return SANE_STATUS_IO_ERROR;
  if (option < 0 || option >= kOptions || value == nullptr) return SANE_STATUS_INVAL;
  if (s->scanning && action == SANE_ACTION_SET_VALUE) return SANE_STATUS_DEVICE_BUSY;
  auto* word = static_cast<SANE_Word*>(value);
  auto* text = static_cast<char*>(value);
  const auto setString = [&](std::size_t& index, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        index = i;
        return SANE_STATUS_GOOD;
      }
    }
    return SANE_STATUS_INVAL;
  };
  SANE_Fixed* geometry[] = {&s->tl[0], &s->tl[1], &s->br[0], &s->br[1]};
  if (action == SANE_ACTION_GET_VALUE) {
    switch (option) {
      case kCount: *word = kOptions; break;
      case kSource: std::strcpy(text, s->sourceNames[s->source].c_str()); break;
      case kMode: std::strcpy(text, s->modeNames[s->mode].c_str()); break;
      case kResolution: *word = s->resolution; break;
      default: *word = *geometry[option - kTlX]; break;
    }
    return SANE_STATUS_GOOD;
  }
  if (action != SANE_ACTION_SET_VALUE) return SANE_STATUS_INVAL;
  switch (option) {
    case kCount: return SANE_STATUS_INVAL;
    case kSource: return setString(s->source, s->sourceNames);
    case kMode: return setString(s->mode, s->modeNames);
    case kResolution: s->resolution = clampWord(*word, &s->resolutionRange); break;
    default: {
      const SANE_Range* range = (option == kTlX || option == kBrX) ? &s->xRange : &s->yRange;
      *geometry[option - kTlX] = clampWord(*word, range);
      break;
    }
  }
  if (info != nullptr && option != kSource && option != kMode) *info = SANE_INFO_RELOAD_PARAMS;
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_scripted_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
  auto* s = static_cast<Scanner*>(handle);
  bool scanning = false;
  {
    std::lock_guard lock(s->mutex);
    scanning = s->scanning;
  }
  if (scanning && hangs("parameters", s->page)) return SANE_STATUS_IO_ERROR;
  if (s->gone) return SANE_STATUS_IO_ERROR;
  *params = s->parameters();
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_scripted_start(SANE_Handle handle) {
  auto* s = static_cast<Scanner*>(handle);
  std::unique_lock lock(s->mutex);
  if (s->gone) return SANE_STATUS_IO_ERROR;
  s->cancelled = false;
  const std::string& kind = s->sourceKind();
  const bool feeder = kind != "flatbed";
  if (feeder && !s->backSide && s->sheets <= 0) {
    log("start no-docs");
    return SANE_STATUS_NO_DOCS;
  }
  ++s->page;
  log("start " + std::to_string(s->page) + " " + s->sourceNames[s->source] + " " + s->modeNames[s->mode]);
  lock.unlock();  // so that a cancel can come, and go unheard
  if (hangs("start", s->page)) return SANE_STATUS_IO_ERROR;
  lock.lock();
  if (s->faultNow(false)) {
    const std::string& what = s->fault.what;
    if (what == "BLOCK") {
      s->blockUntilCancel(lock);
      log("start cancelled");
      return SANE_STATUS_CANCELLED;
    }
    if (what == "VANISH") s->vanish();
    if (what != "OPTION" && what != "ZEROS") return statusNamed(what);
  }
  if (feeder) {
    if (kind == "duplex") {
      if (s->backSide) --s->sheets;
      s->backSide = !s->backSide;
    } else {
      --s->sheets;
    }
  }
  s->fillPage();
  s->scanning = true;
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_scripted_read(SANE_Handle handle, SANE_Byte* buffer, SANE_Int size, SANE_Int* length) {
  auto* s = static_cast<Scanner*>(handle);
  *length = 0;
  std::unique_lock lock(s->mutex);
  if (s->gone) return SANE_STATUS_IO_ERROR;
  if (s->cancelled) return SANE_STATUS_CANCELLED;
  if (!s->scanning) return SANE_STATUS_EOF;
  const bool halfway = s->offset >= s->data.size() / 2;
  if (halfway) {
    // Deaf to sane_cancel: the lock is let go so that a cancel can come and find no one.
    lock.unlock();
    if (hangs("read", s->page)) return SANE_STATUS_IO_ERROR;
    lock.lock();
  }
  if (halfway && s->faultNow(true)) {
    const std::string& what = s->fault.what;
    if (what == "BLOCK") {
      log("read blocks");
      s->blockUntilCancel(lock);
      log("read cancelled");
      return SANE_STATUS_CANCELLED;
    }
    if (what == "ZEROS") return SANE_STATUS_GOOD;
    if (what == "VANISH") s->vanish();
    if (what != "OPTION") {
      s->scanning = false;
      return statusNamed(what);
    }
  }
  if (s->faultNow(false) && s->fault.what == "ZEROS") return SANE_STATUS_GOOD;
  if (s->offset >= s->data.size()) {
    s->scanning = false;
    if (s->faultNow(false) && s->fault.what == "OPTION") s->optionsFail = true;
    return SANE_STATUS_EOF;
  }
  // At most half a page a read, so that a fault halfway falls between two reads.
  std::size_t count = std::min(static_cast<std::size_t>(std::max(size, 0)), s->data.size() - s->offset);
  if (s->offset < s->data.size() / 2) count = std::min(count, s->data.size() / 2 - s->offset);
  count = std::max<std::size_t>(count, std::min<std::size_t>(1, s->data.size() - s->offset));
  std::memcpy(buffer, s->data.data() + s->offset, count);
  s->offset += count;
  *length = static_cast<SANE_Int>(count);
  return SANE_STATUS_GOOD;
}

EXPORT void sane_scripted_cancel(SANE_Handle handle) {
  auto* s = static_cast<Scanner*>(handle);
  if (hangs("cancel")) return;
  {
    std::lock_guard lock(s->mutex);
    s->cancelled = true;
    s->scanning = false;
  }
  s->wake.notify_all();
  log("cancel");
}

EXPORT SANE_Status sane_scripted_set_io_mode(SANE_Handle, SANE_Bool nonBlocking) {
  return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_scripted_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }
