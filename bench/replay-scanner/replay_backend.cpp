// A SANE back end that replays page images from files at a feeder's pace, so that the job and
// its peer tools (scanimage) read the same real pages from the same device. SANE's dll loader
// finds it as libsane-replay.so.1 (through LD_LIBRARY_PATH) when "replay" is listed in the
// dll.conf of SANE_CONFIG_DIR.
//
// REPLAY_PAGES  a folder of binary PNM pages, taken in name order: *.pbm are the line-art
//               pages, *.pgm the grey ones, *.ppm the colour ones. A mode without pages of its
//               own gets the pages of the richest kind there is, converted as they are read.
// REPLAY_SHEETS sheets in the feeder at sane_open (default: as many as there are pages); the
//               pages repeat when there are more sheets than pages
// REPLAY_PACE   pages a minute, as a feeder's rating: a page starts no earlier than its turn
//               (0, the default: as fast as it can)
// REPLAY_DPI    the resolution the pages were made at, the only one offered (default 300)
//
// The files are mapped, not read, so that opening the device costs the same whatever the
// pages: both sides of a benchmark pay only for the pages they take. No threads, no random
// numbers: a read is a copy.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Kind { kLineart, kGray, kColor, kKinds };
const char* const kModeNames[kKinds] = {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY,
                                        SANE_VALUE_SCAN_MODE_COLOR};

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// One mapped PNM file: its pixels start at `pixels`, rows of `stride` bytes.
struct MappedPage {
  void* map = MAP_FAILED;
  std::size_t mapSize = 0;
  const unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;
  Kind kind = kGray;

  MappedPage() = default;
  MappedPage(const MappedPage&) = delete;
  MappedPage& operator=(const MappedPage&) = delete;
  ~MappedPage() {
    if (map != MAP_FAILED) munmap(map, mapSize);
  }
};

// Reads the header "P4|P5|P6 W H [MAXVAL]" and one whitespace byte; false if it is not one.
bool parseHeader(const unsigned char* data, std::size_t size, MappedPage& page, std::size_t& offset) {
  if (size < 2 || data[0] != 'P' || data[1] < '4' || data[1] > '6') return false;
  page.kind = data[1] == '4' ? kLineart : data[1] == '5' ? kGray : kColor;
  const int fields = page.kind == kLineart ? 2 : 3;
  long values[3] = {0, 0, 0};
  std::size_t at = 2;
  for (int field = 0; field < fields; ++field) {
    for (;;) {  // whitespace and comments
      while (at < size && std::strchr(" \t\r\n", data[at]) != nullptr) ++at;
      if (at < size && data[at] == '#') {
        while (at < size && data[at] != '\n') ++at;
      } else {
        break;
      }
    }
    if (at >= size || data[at] < '0' || data[at] > '9') return false;
    while (at < size && data[at] >= '0' && data[at] <= '9') values[field] = values[field] * 10 + (data[at++] - '0');
  }
  if (at >= size || values[0] <= 0 || values[1] <= 0 || (fields == 3 && values[2] != 255)) return false;
  page.width = static_cast<int>(values[0]);
  page.height = static_cast<int>(values[1]);
  page.stride = page.kind == kLineart ? (page.width + 7) / 8 : page.width * (page.kind == kColor ? 3 : 1);
  offset = at + 1;
  return offset + page.stride * page.height <= size;
}

std::unique_ptr<MappedPage> mapPage(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  auto page = std::make_unique<MappedPage>();
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    page->mapSize = static_cast<std::size_t>(st.st_size);
    page->map = mmap(nullptr, page->mapSize, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  std::size_t offset = 0;
  if (page->map == MAP_FAILED ||
      !parseHeader(static_cast<const unsigned char*>(page->map), page->mapSize, *page, offset)) {
    return nullptr;
  }
  page->pixels = static_cast<const unsigned char*>(page->map) + offset;
  return page;
}

// The pages of each kind, in name order.
struct Library {
  std::vector<std::unique_ptr<MappedPage>> pages[kKinds];
  bool empty() const { return pages[kLineart].empty() && pages[kGray].empty() && pages[kColor].empty(); }
};

std::unique_ptr<Library> loadLibrary(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name[0] != '.') names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  auto library = std::make_unique<Library>();
  for (const std::string& name : names) {
    const std::string suffix = name.substr(name.size() - 4);
    if (suffix != ".pbm" && suffix != ".pgm" && suffix != ".ppm") continue;
    if (auto page = mapPage(folder + "/" + name)) library->pages[page->kind].push_back(std::move(page));
  }
  return library;
}

// A row of `from` turned into a row of `to`, pixels [left, left + width).
void convertRow(const MappedPage& page, int row, int left, int width, Kind to, unsigned char* out) {
  const unsigned char* in = page.pixels + page.stride * static_cast<std::size_t>(row);
  const auto grey = [&](int x) -> unsigned {
    switch (page.kind) {
      case kLineart: return (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
      case kGray: return in[x];
      default: {
        const unsigned char* p = in + 3 * static_cast<std::size_t>(x);
        return (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
      }
    }
  };
  if (to == page.kind && (to != kLineart || left % 8 == 0)) {
    const std::size_t bytes = to == kLineart ? (width + 7) / 8 : width * (to == kColor ? 3 : 1);
    const std::size_t start = to == kLineart ? left / 8 : left * static_cast<std::size_t>(to == kColor ? 3 : 1);
    std::memcpy(out, in + start, bytes);
    if (to == kLineart && width % 8 != 0) out[bytes - 1] &= static_cast<unsigned char>(0xFF << (8 - width % 8));
    return;
  }
  switch (to) {
    case kLineart:
      std::memset(out, 0, (width + 7) / 8);
      for (int x = 0; x < width; ++x) {
        if (grey(left + x) < 128) out[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
      }
      break;
    case kGray:
      for (int x = 0; x < width; ++x) out[x] = static_cast<unsigned char>(grey(left + x));
      break;
    case kColor:
      for (int x = 0; x < width; ++x) {
        if (page.kind == kColor) {
          std::memcpy(out + 3 * x, in + 3 * static_cast<std::size_t>(left + x), 3);
        } else {
          std::memset(out + 3 * x, static_cast<int>(grey(left + x)), 3);
        }
      }
      break;
    default: break;
  }
}

enum Option { kCount, kSource, kMode, kResolution, kTlX, kTlY, kBrX, kBrY, kOptions };
const char* const kSources[] = {"Flatbed", "ADF", nullptr};

struct Scanner {
  std::unique_ptr<Library> library;
  SANE_Option_Descriptor options[kOptions] = {};
  SANE_Int resolutions[2] = {1, 300};
  SANE_Range xRange{SANE_FIX(0), SANE_FIX(0), 0};
  SANE_Range yRange{SANE_FIX(0), SANE_FIX(0), 0};
  SANE_String_Const modeList[kKinds + 1] = {kModeNames[0], kModeNames[1], kModeNames[2], nullptr};

  int source = 1;
  Kind mode = kGray;
  SANE_Fixed tl[2] = {0, 0};
  SANE_Fixed br[2] = {0, 0};

  int sheets = 0;
  int delivered = 0;  // pages started since sane_open
  double pace = 0;    // pages a minute
  std::chrono::steady_clock::time_point opened;

  std::mutex mutex;  // guards what sane_cancel may change from another thread
  std::condition_variable wake;
  bool cancelled = false;
  bool scanning = false;
  const MappedPage* page = nullptr;
  int row = 0;
  std::vector<unsigned char> rowBuffer;
  std::size_t rowOffset = 0;  // bytes of rowBuffer already delivered

  // A page read is let go of, so that the mapped pages it touched do not count in the resident
  // memory of the process that scans (they stay in the page cache for the next time).
  void finishPage() {
    if (page != nullptr) madvise(page->map, page->mapSize, MADV_DONTNEED);
    scanning = false;
    page = nullptr;
  }
  // The pages for `mode`: its own, or those of the richest kind there is.
  const std::vector<std::unique_ptr<MappedPage>>& pagesFor(Kind kind) const {
    if (!library->pages[kind].empty()) return library->pages[kind];
    for (int k = kColor; k >= kLineart; --k) {
      if (!library->pages[k].empty()) return library->pages[k];
    }
    return library->pages[kind];
  }
  const MappedPage& pageAt(int index) const {
    const auto& pages = pagesFor(mode);
    return *pages[static_cast<std::size_t>(index) % pages.size()];
  }
  int dpi() const { return resolutions[1]; }
  // The frame in pixels of `p`: left, top, width, height.
  void frame(const MappedPage& p, int box[4]) const {
    const auto pixels = [&](SANE_Fixed mm) { return static_cast<int>(SANE_UNFIX(mm) / 25.4 * dpi() + 0.5); };
    box[0] = std::clamp(pixels(tl[0]), 0, p.width - 1);
    box[1] = std::clamp(pixels(tl[1]), 0, p.height - 1);
    box[2] = std::clamp(pixels(br[0]), box[0] + 1, p.width) - box[0];
    box[3] = std::clamp(pixels(br[1]), box[1] + 1, p.height) - box[1];
  }
  SANE_Parameters parameters(const MappedPage& p) const {
    int box[4];
    frame(p, box);
    SANE_Parameters params{};
    params.format = mode == kColor ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    params.depth = mode == kLineart ? 1 : 8;
    params.last_frame = SANE_TRUE;
    params.pixels_per_line = box[2];
    params.lines = box[3];
    params.bytes_per_line = mode == kLineart ? (box[2] + 7) / 8 : box[2] * (mode == kColor ? 3 : 1);
    return params;
  }
};

void describe(Scanner& s) {
  auto& o = s.options;
  o[kCount] = {SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS, SANE_TYPE_INT, SANE_UNIT_NONE,
               sizeof(SANE_Word), SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_NONE, {nullptr}};
  const auto stringOption = [](const char* name, const char* title, const SANE_String_Const* list) {
    SANE_Option_Descriptor d{name, title, "", SANE_TYPE_STRING, SANE_UNIT_NONE, 32,
                             SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_STRING_LIST, {nullptr}};
    d.constraint.string_list = list;
    return d;
  };
  o[kSource] = stringOption(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, kSources);
  o[kMode] = stringOption(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, s.modeList);
  o[kResolution] = {SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION, "", SANE_TYPE_INT, SANE_UNIT_DPI,
                    sizeof(SANE_Word), SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_WORD_LIST,
                    {nullptr}};
  o[kResolution].constraint.word_list = s.resolutions;
  const auto lengthOption = [](const char* name, const SANE_Range* range) {
    SANE_Option_Descriptor d{name, name, "", SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word),
                             SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_RANGE, {nullptr}};
    d.constraint.range = range;
    return d;
  };
  o[kTlX] = lengthOption(SANE_NAME_SCAN_TL_X, &s.xRange);
  o[kTlY] = lengthOption(SANE_NAME_SCAN_TL_Y, &s.yRange);
  o[kBrX] = lengthOption(SANE_NAME_SCAN_BR_X, &s.xRange);
  o[kBrY] = lengthOption(SANE_NAME_SCAN_BR_Y, &s.yRange);
}

SANE_Device gDevice{"replay", "Replay", "Page replayer", "sheetfed scanner"};
const SANE_Device* gDeviceList[] = {&gDevice, nullptr};

}  // namespace

EXPORT SANE_Status sane_replay_init(SANE_Int* version, SANE_Auth_Callback) {
  if (version != nullptr) *version = SANE_VERSION_CODE(1, 0, 0);
  return SANE_STATUS_GOOD;
}

EXPORT void sane_replay_exit() {}

EXPORT SANE_Status sane_replay_get_devices(const SANE_Device*** list, SANE_Bool) {
  *list = gDeviceList;
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_replay_open(SANE_String_Const name, SANE_Handle* handle) {
  if (name != nullptr && *name != '\0' && std::strcmp(name, gDevice.name) != 0) return SANE_STATUS_INVAL;
  auto s = std::make_unique<Scanner>();
  s->library = loadLibrary(env("REPLAY_PAGES", "."));
  if (s->library->empty()) return SANE_STATUS_IO_ERROR;
  s->resolutions[1] = std::max(1, std::atoi(env("REPLAY_DPI", "300").c_str()));
  std::size_t pages = 0;
  int widest = 0, tallest = 0;
  for (const auto& kind : s->library->pages) {
    pages = std::max(pages, kind.size());
    for (const auto& page : kind) {
      widest = std::max(widest, page->width);
      tallest = std::max(tallest, page->height);
    }
  }
  s->xRange.max = SANE_FIX(widest * 25.4 / s->dpi());
  s->yRange.max = SANE_FIX(tallest * 25.4 / s->dpi());
  s->br[0] = s->xRange.max;
  s->br[1] = s->yRange.max;
  s->sheets = std::atoi(env("REPLAY_SHEETS", std::to_string(pages).c_str()).c_str());
  s->pace = std::atof(env("REPLAY_PACE", "0").c_str());
  s->opened = std::chrono::steady_clock::now();
  describe(*s);
  *handle = s.release();
  return SANE_STATUS_GOOD;
}

EXPORT void sane_replay_close(SANE_Handle handle) { delete static_cast<Scanner*>(handle); }

EXPORT const SANE_Option_Descriptor* sane_replay_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
  auto* s = static_cast<Scanner*>(handle);
  return option >= 0 && option < kOptions ? &s->options[option] : nullptr;
}

EXPORT SANE_Status sane_replay_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void* value,
                                              SANE_Int* info) {
  auto* s = static_cast<Scanner*>(handle);
  if (info != nullptr) *info = 0;
  if (option < 0 || option >= kOptions || value == nullptr) return SANE_STATUS_INVAL;
  auto* word = static_cast<SANE_Word*>(value);
  auto* text = static_cast<char*>(value);
  SANE_Fixed* geometry[] = {&s->tl[0], &s->tl[1], &s->br[0], &s->br[1]};
  if (action == SANE_ACTION_GET_VALUE) {
    switch (option) {
      case kCount: *word = kOptions; break;
      case kSource: std::strcpy(text, kSources[s->source]); break;
      case kMode: std::strcpy(text, kModeNames[s->mode]); break;
      case kResolution: *word = s->dpi(); break;
      default: *word = *geometry[option - kTlX]; break;
    }
    return SANE_STATUS_GOOD;
  }
  if (action != SANE_ACTION_SET_VALUE || s->scanning) return SANE_STATUS_INVAL;
  switch (option) {
    case kSource:
      for (int i = 0; kSources[i] != nullptr; ++i) {
        if (std::strcmp(text, kSources[i]) == 0) {
          s->source = i;
          return SANE_STATUS_GOOD;
        }
      }
      return SANE_STATUS_INVAL;
    case kMode:
      for (int k = 0; k < kKinds; ++k) {
        if (std::strcmp(text, kModeNames[k]) == 0) {
          s->mode = static_cast<Kind>(k);
          if (info != nullptr) *info = SANE_INFO_RELOAD_PARAMS;
          return SANE_STATUS_GOOD;
        }
      }
      return SANE_STATUS_INVAL;
    case kResolution:
      if (*word != s->dpi() && info != nullptr) *info = SANE_INFO_INEXACT;
      *word = s->dpi();
      return SANE_STATUS_GOOD;
    case kCount: return SANE_STATUS_INVAL;
    default: {
      const SANE_Range* range = (option == kTlX || option == kBrX) ? &s->xRange : &s->yRange;
      *geometry[option - kTlX] = std::clamp(*word, range->min, range->max);
      if (info != nullptr) *info = SANE_INFO_RELOAD_PARAMS;
      return SANE_STATUS_GOOD;
    }
  }
}

EXPORT SANE_Status sane_replay_get_parameters(SANE_Handle handle, SANE_Parameters* params) {
  auto* s = static_cast<Scanner*>(handle);
  *params = s->parameters(s->page != nullptr ? *s->page : s->pageAt(s->delivered));
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_replay_start(SANE_Handle handle) {
  auto* s = static_cast<Scanner*>(handle);
  std::unique_lock lock(s->mutex);
  s->cancelled = false;
  const bool feeder = s->source == 1;
  if (feeder && s->sheets <= 0) return SANE_STATUS_NO_DOCS;
  if (s->pace > 0) {  // a feeder takes its time for each sheet
    const auto due = s->opened + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(60.0 * s->delivered / s->pace));
    if (s->wake.wait_until(lock, due, [&] { return s->cancelled; })) return SANE_STATUS_CANCELLED;
  }
  if (feeder) --s->sheets;
  s->page = &s->pageAt(s->delivered++);
  s->row = 0;
  s->rowBuffer.clear();
  s->rowOffset = 0;
  s->scanning = true;
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_replay_read(SANE_Handle handle, SANE_Byte* buffer, SANE_Int size, SANE_Int* length) {
  auto* s = static_cast<Scanner*>(handle);
  *length = 0;
  std::lock_guard lock(s->mutex);
  if (s->cancelled) return SANE_STATUS_CANCELLED;
  if (!s->scanning) return SANE_STATUS_EOF;
  const MappedPage& page = *s->page;
  int box[4];
  s->frame(page, box);
  const SANE_Parameters params = s->parameters(page);
  const auto rowBytes = static_cast<std::size_t>(params.bytes_per_line);
  std::size_t filled = 0;
  const auto room = static_cast<std::size_t>(std::max(size, 0));
  while (filled < room) {
    if (s->rowOffset == s->rowBuffer.size()) {
      if (s->row == box[3]) break;
      if (rowBytes <= room - filled) {  // a whole row straight into the caller's buffer
        convertRow(page, box[1] + s->row++, box[0], box[2], s->mode, buffer + filled);
        filled += rowBytes;
        continue;
      }
      s->rowBuffer.resize(rowBytes);
      convertRow(page, box[1] + s->row++, box[0], box[2], s->mode, s->rowBuffer.data());
      s->rowOffset = 0;
    }
    const std::size_t count = std::min(room - filled, s->rowBuffer.size() - s->rowOffset);
    std::memcpy(buffer + filled, s->rowBuffer.data() + s->rowOffset, count);
    s->rowOffset += count;
    filled += count;
    if (s->rowOffset == s->rowBuffer.size()) {
      s->rowBuffer.clear();
      s->rowOffset = 0;
    }
  }
  if (filled == 0) {
    s->finishPage();
    return SANE_STATUS_EOF;
  }
  *length = static_cast<SANE_Int>(filled);
  return SANE_STATUS_GOOD;
}

EXPORT void sane_replay_cancel(SANE_Handle handle) {
  auto* s = static_cast<Scanner*>(handle);
  {
    std::lock_guard lock(s->mutex);
    s->cancelled = true;
    s->finishPage();
  }
  s->wake.notify_all();
}

EXPORT SANE_Status sane_replay_set_io_mode(SANE_Handle, SANE_Bool nonBlocking) {
  return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_replay_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }
