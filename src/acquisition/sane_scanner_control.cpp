#include "acquisition/sane_scanner_control.hpp"

#include <sane/saneopts.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <random>
#include <thread>

#include "acquisition/page_pixels.hpp"
#include "acquisition/scanner_chooser.hpp"
#include "core/component_state.hpp"
#include "core/descriptors.hpp"
#include "core/text_forms.hpp"
#include "messages/messages.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {
namespace {

// TWAIN item types of the values GetCapability hands back.
constexpr std::int32_t kTwtyUint16 = 4;
constexpr std::int32_t kTwtyBool = 6;
constexpr std::int32_t kTwtyFix32 = 7;
constexpr std::int32_t kTwunInches = 0;

constexpr std::size_t kChunk = 1 << 20;

std::optional<double> numberOf(const CapabilityValue& value) {
  if (const auto* v = std::get_if<std::int32_t>(&value)) return *v;
  if (const auto* v = std::get_if<double>(&value)) return *v;
  if (const auto* v = std::get_if<bool>(&value)) return *v ? 1.0 : 0.0;
  return std::nullopt;
}

const char* resolutionOption(SaneDevice& device, std::int32_t capability) {
  const char* own = capability == cap::XResolution ? SANE_NAME_SCAN_X_RESOLUTION : SANE_NAME_SCAN_Y_RESOLUTION;
  return device.hasOption(own) ? own : SANE_NAME_SCAN_RESOLUTION;
}

// Whether a batch that ended on `status` ended as a feeder's batch should.
bool normalEnd(SANE_Status status) {
  return status == SANE_STATUS_GOOD || status == SANE_STATUS_EOF || status == SANE_STATUS_NO_DOCS;
}

}  // namespace

SaneScannerControl::SaneScannerControl(ComponentState& state) : state_(state) {
  std::random_device random;
  acquisitionBase_ = (std::uint64_t{random()} << 32) ^ random();
}

SaneScannerControl::~SaneScannerControl() {
  try {
    CloseSource();  // bounded, as any close
  } catch (...) {
    // Out of memory for the closing thread: the members close the device themselves.
  }
}

void SaneScannerControl::Initialize() { session(); }

// Reads one frame to its end. Returns the status that ended it: EOF when complete.
//
// A frame of known size is read into a buffer of exactly that size; the read that reports its
// end (or brings bytes beyond it) goes into a small probe, so a page is never given room for a
// second one it does not have.
SANE_Status SaneScannerControl::readFrame(SaneDevice& device, std::size_t expected, PixelBuffer& data) {
  data = expected > 0 ? buffers_->take(expected) : PixelBuffer(kChunk);
  std::size_t size = 0;
  // On the heap, so that a read given up can be handed what it may still write into.
  auto probe = std::make_shared<std::array<std::uint8_t, 4096>>();
  int idleReads = 0;
  for (;;) {
    // A back end that goes on answering after a cancel is left here.
    if (stopped()) return SANE_STATUS_CANCELLED;
    const bool full = size == data.size();
    if (full && expected == 0) data.resize(data.size() + kChunk);
    // More than announced is tolerated up to twice the size; beyond that the device is lost.
    if (full && expected > 0 && size >= 2 * expected) return SANE_STATUS_IO_ERROR;
    const bool probing = full && expected > 0;
    std::size_t got = 0;
    SANE_Status status;
    try {
      status = probing ? device.read(probe->data(), probe->size(), got)
                       : device.read(data.data() + size, data.size() - size, got);
    } catch (const ScannerError& error) {
      if (error.unanswered()) {
        device.keep(probe);
        device.keep(std::make_shared<PixelBuffer>(std::move(data)));
      }
      throw;
    }
    if (status == SANE_STATUS_EOF) break;
    if (status != SANE_STATUS_GOOD) return status;
    if (got == 0) {
      // No data and no end: a short wait is usual between buffers; a long one is waited out
      // without spinning, and the watchdog ends one that lasts beyond the stall limit.
      if (++idleReads < 100) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      continue;
    }
    idleReads = 0;
    if (watchdog_) watchdog_->progress();
    if (probing) data.insert(data.end(), probe->begin(), probe->begin() + static_cast<std::ptrdiff_t>(got));
    size += got;
  }
  data.resize(size);
  return SANE_STATUS_EOF;
}

std::chrono::seconds SaneScannerControl::stallLimit() {
  const long limit = toInt32(state_.store().getDefault(scanner_key::ScanTimeout, scanner_key::DefaultScanTimeout),
                             scanner_key::ScanTimeout);
  return std::chrono::seconds(limit < 0 ? scanner_key::DefaultScanTimeout : limit);
}

SaneSession& SaneScannerControl::session() {
  if (!session_) {
    std::chrono::milliseconds limit = std::chrono::seconds(scanner_key::DefaultScanTimeout);
    try {
      limit = stallLimit();
    } catch (const RuntimeError&) {
      // An unreadable limit is reported when a scan reads it; the library keeps the default.
    }
    session_ = SaneSession::acquire(limit);
  }
  return *session_;
}

bool SaneScannerControl::openDevice(const std::string& name) {
  if (name.empty()) return false;
  try {
    auto opened = std::make_unique<SaneDevice>(session_, name);
    std::lock_guard lock(deviceMutex_);
    device_ = std::move(opened);
    info_ = ScannerDevice{name, {}, {}, {}, {}};
    return true;
  } catch (const ScannerError& error) {
    if (error.unanswered()) {
      giveUp();
      return false;
    }
    // A device that is there but cannot be opened (busy, unplugged as it was opened) is the
    // device's own report; a name SANE does not know is no device.
    if (error.status() != SANE_STATUS_INVAL) {
      const int shortage = descriptorShortage();
      endBatch(BatchEnd::DeviceFault,
               "cannot open \"" + name + "\": " + (shortage != 0 ? std::string(std::strerror(shortage)) : error.reason()));
    }
    return false;
  }
}

SaneDevice* SaneScannerControl::device() {
  if (device_) return device_.get();
  if (unanswered_) return nullptr;
  session();
  const SettingsStore& store = state_.store();
  const std::string saved = store.getDefault(scanner_key::Device);
  const std::string vendor = store.getDefault(scanner_key::Vendor);
  const std::string model = store.getDefault(scanner_key::Model);
  std::vector<ScannerDevice> found;
  bool listed = false;
  const auto list = [&]() -> const std::vector<ScannerDevice>& {
    if (!listed) {
      try {
        found = session_->devices(false);
      } catch (const ScannerError& error) {
        if (error.unanswered()) giveUp();
      }
      listed = true;
    }
    return found;
  };

  endBatch(BatchEnd::Complete, {});
  const bool chosen = !saved.empty() || !(vendor.empty() && model.empty());
  bool open = openDevice(saved);
  if (!open && !(vendor.empty() && model.empty())) {
    for (const ScannerDevice& d : list()) {
      if (d.vendor == vendor && d.model == model && d.name != saved && (open = openDevice(d.name))) break;
    }
  }
  // The stand-ins are for a store that names no scanner: a chosen one that is absent must
  // not be replaced by whatever else is plugged in.
  if (!open && !chosen && !unanswered_) {
    const char* fallback = std::getenv("SANE_DEFAULT_DEVICE");
    open = fallback != nullptr && openDevice(fallback);
    for (std::size_t i = 0; !open && i < list().size(); ++i) open = openDevice(list()[i].name);
  }
  if (!open || unanswered_) return nullptr;
  endBatch(BatchEnd::Complete, {});

  if (info_.name == saved && !(vendor.empty() && model.empty())) {
    info_.vendor = vendor;
    info_.model = model;
  } else {
    for (const ScannerDevice& d : list()) {
      if (d.name == info_.name) info_ = d;
    }
  }
  const bool isSaved =
      info_.name == saved || (!(vendor.empty() && model.empty()) && vendor == info_.vendor && model == info_.model);
  chosenSource_.clear();
  resolutionNote_.clear();
  const std::string source = isSaved ? store.getDefault(scanner_key::Source) : std::string();
  if (!source.empty()) {
    try {
      device_->setString(SANE_NAME_SCAN_SOURCE, source);
    } catch (const ScannerError& error) {
      // A source the device no longer offers: it scans from its own default.
      if (error.unanswered()) return giveUp();
    }
  }
  try {
    chosenSource_ = device_->getString(SANE_NAME_SCAN_SOURCE).value_or("");
  } catch (const ScannerError& error) {
    if (error.unanswered()) return giveUp();
    throw;
  }
  kindSet_ = false;
  return device_.get();
}

bool SaneScannerControl::negotiatePixelType(SaneDevice& device, std::int32_t pixelType) {
  using Kind = PageImage::Kind;
  const std::vector<std::string> modes = device.stringList(SANE_NAME_SCAN_MODE);
  const auto setMode = [&](const std::string& mode, double depth) {
    device.setString(SANE_NAME_SCAN_MODE, mode);
    if (device.admits(SANE_NAME_BIT_DEPTH, depth)) device.setNumber(SANE_NAME_BIT_DEPTH, depth);
  };
  const std::string lineArt = modeFor(modes, ModeKind::LineArt);
  const std::string gray = modeFor(modes, ModeKind::Gray);
  const std::string color = modeFor(modes, ModeKind::Color);
  Kind kind;
  switch (pixelType) {
    case pixel::BlackWhite:
      kind = Kind::BlackWhite;
      if (!lineArt.empty()) {
        device.setString(SANE_NAME_SCAN_MODE, lineArt);
      } else if (!gray.empty()) {
        // Grey at depth 1 where the device has it, else 8-bit grey thresholded here.
        setMode(gray, device.admits(SANE_NAME_BIT_DEPTH, 1) ? 1 : 8);
      } else if (!color.empty()) {
        setMode(color, 8);
      } else if (!modes.empty()) {
        return false;
      }
      break;
    case pixel::Gray:
      kind = Kind::Gray;
      if (!gray.empty()) setMode(gray, 8);
      else if (!color.empty()) setMode(color, 8);
      else if (!modes.empty()) return false;
      break;
    case pixel::Rgb:
    case pixel::Palette:
      kind = pixelType == pixel::Rgb ? Kind::Rgb : Kind::Palette;
      if (!color.empty()) setMode(color, 8);
      else if (!modes.empty()) return false;
      break;
    default:
      return false;
  }
  kind_ = kind;
  kindSet_ = true;
  return true;
}

void SaneScannerControl::noteResolution(SaneDevice& device, const char* option, double asked) {
  const auto used = device.getNumber(option);
  if (!used) return;
  const auto dpi = [](double value) { return std::to_string(std::lround(value)) + " dpi"; };
  std::string note = "The scanner has no " + dpi(asked) + ": the pages are scanned at " + dpi(*used);
  // The x and y resolution are one option on most devices: said once.
  if (note == resolutionNote_) return;
  resolutionNote_ = note;
  fnWriteLog(state_, message_code::Notice, note);
}

bool SaneScannerControl::negotiateDuplex(SaneDevice& device, bool enable) {
  const std::vector<std::string> sources = device.stringList(SANE_NAME_SCAN_SOURCE);
  const std::string current = device.getString(SANE_NAME_SCAN_SOURCE).value_or("");
  if (enable) {
    if (sourceKind(current) == SourceKind::Duplex) return true;
    // Both sides are a feeder's business: a page on the glass is scanned from the glass.
    if (sourceKind(chosenSource_) == SourceKind::Flatbed) return false;
    // The duplex path of the feeder chosen, where the device names one.
    const std::string duplex = duplexPartner(sources, sourceKind(chosenSource_) == SourceKind::Feeder ? chosenSource_ : current);
    return !duplex.empty() && device.setString(SANE_NAME_SCAN_SOURCE, duplex).taken;
  }
  if (sourceKind(current) != SourceKind::Duplex) return true;
  const std::string single =
      sourceKind(chosenSource_) == SourceKind::Duplex ? simplexPartner(sources, chosenSource_) : chosenSource_;
  return !single.empty() && device.setString(SANE_NAME_SCAN_SOURCE, single).taken;
}

bool SaneScannerControl::negotiateFrame(SaneDevice& device, const Frame& frame) {
  const SANE_Unit unit = device.unit(SANE_NAME_SCAN_TL_X);
  double xScale = 0;
  double yScale = 0;
  if (unit == SANE_UNIT_MM) {
    xScale = yScale = 25.4;
  } else if (unit == SANE_UNIT_PIXEL) {
    xScale = device.getNumber(resolutionOption(device, cap::XResolution)).value_or(0);
    yScale = device.getNumber(resolutionOption(device, cap::YResolution)).value_or(0);
  }
  if (xScale <= 0 || yScale <= 0) return false;
  bool taken = true;
  taken &= device.setNumber(SANE_NAME_SCAN_TL_X, frame.left * xScale).taken;
  taken &= device.setNumber(SANE_NAME_SCAN_TL_Y, frame.top * yScale).taken;
  taken &= device.setNumber(SANE_NAME_SCAN_BR_X, frame.right * xScale).taken;
  taken &= device.setNumber(SANE_NAME_SCAN_BR_Y, frame.bottom * yScale).taken;
  return taken;
}

bool SaneScannerControl::NegotiateCapability(std::int32_t capability, const CapabilityValue& value) {
  // A value the device refuses, or cannot be given, is a value not taken.
  try {
    return negotiate(capability, value);
  } catch (const ScannerError& error) {
    if (error.unanswered()) giveUp();
    return false;
  }
}

bool SaneScannerControl::negotiate(std::int32_t capability, const CapabilityValue& value) {
  SaneDevice* d = device();
  if (d == nullptr) return false;
  switch (capability) {
    case cap::PixelType: {
      const auto type = numberOf(value);
      return type && negotiatePixelType(*d, static_cast<std::int32_t>(*type));
    }
    case cap::XResolution:
    case cap::YResolution: {
      // No resolution at all (the table's empty slot gives 0) is refused rather than clamped
      // to the device's least: the device keeps its own. One the device lacks is taken up to
      // the next it offers (its finest when it has none finer): a page is never scanned
      // coarser than asked while the device can do better.
      const auto dpi = numberOf(value);
      if (!dpi || *dpi <= 0) return false;
      const char* option = resolutionOption(*d, capability);
      if (d->setNumber(option, *dpi, Rounding::Up).taken) return true;
      noteResolution(*d, option, *dpi);
      return false;
    }
    case cap::DuplexEnabled: {
      const auto enable = numberOf(value);
      return enable && negotiateDuplex(*d, *enable != 0);
    }
    case cap::Frame: {
      const auto* object = std::get_if<FrameObject>(&value);
      return object != nullptr && negotiateFrame(*d, object->frame);
    }
    default:
      return false;
  }
}

bool SaneScannerControl::GetCapability(std::int32_t capability, CapabilityValue& value, std::int32_t& itemType) {
  try {
    return query(capability, value, itemType);
  } catch (const ScannerError& error) {
    if (error.unanswered()) giveUp();
    return false;
  }
}

bool SaneScannerControl::query(std::int32_t capability, CapabilityValue& value, std::int32_t& itemType) {
  SaneDevice* d = device();
  if (d == nullptr) return false;
  switch (capability) {
    case cap::Duplex:
      if (duplexPartner(d->stringList(SANE_NAME_SCAN_SOURCE), {}).empty()) return false;
      value = true;
      itemType = kTwtyBool;
      return true;
    case cap::Units:
      // The control takes every length in inches and converts it for the device.
      value = kTwunInches;
      itemType = kTwtyUint16;
      return true;
    case cap::XResolution:
    case cap::YResolution: {
      const auto dpi = d->getNumber(resolutionOption(*d, capability));
      if (!dpi) return false;
      value = *dpi;
      itemType = kTwtyFix32;
      return true;
    }
    default:
      return false;
  }
}

void SaneScannerControl::SetCapability(std::int32_t capability, std::int16_t, CapabilityValue& value) {
  // Lengths are always inches here, so a units update has nothing to change.
  if (capability == cap::Units) return;
  NegotiateCapability(capability, value);
}

PageHandle SaneScannerControl::ScanPage(bool) {
  // SANE devices have no user interface of their own to show.
  SaneDevice* d = device();
  if (d == nullptr || streamEnded_) return nullptr;
  if (maxPages_ > 0 && delivered_ >= maxPages_) {
    endStream(SANE_STATUS_GOOD);
    return nullptr;
  }
  try {
    if (!inAcquisition_) beginAcquisition(*d);
    if (state_.cancelRequested) stop(BatchEnd::Cancelled);
    if (stopped()) {
      endStream(SANE_STATUS_CANCELLED);
      return nullptr;
    }
    // Only the wait on the device counts towards a stall, not the saving of the last page.
    if (watchdog_) watchdog_->arm();
    struct Disarm {
      std::unique_ptr<StallWatchdog>& watchdog;  // gone once the stream has ended
      ~Disarm() {
        if (watchdog) watchdog->disarm();
      }
    } disarm{watchdog_};
    const SANE_Status status = d->start();
    if (status != SANE_STATUS_GOOD) {
      endStream(status);
      return nullptr;
    }
    PageHandle page = readPage(*d);
    if (!page) return nullptr;
    ++delivered_;
    if (sourceKind_ == SourceKind::Flatbed) endStream(SANE_STATUS_GOOD);
    return page;
  } catch (const ScannerError& error) {
    // A device error ends the page stream like a jam: the pages delivered stay delivered.
    if (error.unanswered()) {
      giveUp();
    } else {
      endStream(error.status());
    }
    return nullptr;
  }
}

void SaneScannerControl::beginAcquisition(SaneDevice& device) {
  inAcquisition_ = true;
  acquisition_ = acquisitionBase_ + ++acquisitions_;
  endBatch(BatchEnd::Complete, {});
  stallLimit_ = stallLimit();
  session().setCallLimit(stallLimit_);
  sourceKind_ = sourceKind(device.getString(SANE_NAME_SCAN_SOURCE).value_or(""));
  xdpi_ = device.getNumber(resolutionOption(device, cap::XResolution)).value_or(0);
  ydpi_ = device.getNumber(resolutionOption(device, cap::YResolution)).value_or(xdpi_);
  watchdog_ = std::make_unique<StallWatchdog>(
      stallLimit_, [this] { return state_.cancelRequested.load(); },
      [this](bool stalled) { stop(stalled ? BatchEnd::Stalled : BatchEnd::Cancelled); });
}

void SaneScannerControl::endBatch(BatchEnd end, std::string report) {
  batchEnd_ = end;
  report_ = std::move(report);
}

void SaneScannerControl::stop(BatchEnd why) noexcept {
  BatchEnd none = BatchEnd::Complete;
  stopReason_.compare_exchange_strong(none, why);  // the first reason is the one reported
  std::lock_guard lock(deviceMutex_);
  if (device_) device_->interrupt();
}

PageHandle SaneScannerControl::readPage(SaneDevice& device) {
  RawFrame raw;
  PixelBuffer frame;
  for (;;) {
    const SANE_Parameters p = device.parameters();
    const bool single = p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB;
    const bool threePass = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
    if ((!single && !threePass) || (p.depth != 1 && p.depth != 8 && p.depth != 16) || p.pixels_per_line <= 0 ||
        p.bytes_per_line <= 0 || (threePass && p.depth != 8)) {
      endStream(SANE_STATUS_UNSUPPORTED);
      return nullptr;
    }
    const auto bpl = static_cast<std::size_t>(p.bytes_per_line);
    const std::size_t expected = p.lines > 0 ? bpl * static_cast<std::size_t>(p.lines) : 0;
    PixelBuffer& target = single ? raw.data : frame;
    const SANE_Status status = readFrame(device, expected, target);
    if (status != SANE_STATUS_EOF) {
      endStream(status);
      return nullptr;
    }
    const auto lines = static_cast<std::uint32_t>(target.size() / bpl);
    raw.width = static_cast<std::uint32_t>(p.pixels_per_line);
    raw.depth = p.depth;
    if (single) {
      raw.channels = p.format == SANE_FRAME_RGB ? 3 : 1;
      raw.bytesPerLine = bpl;
      raw.height = lines;
    } else {
      // One colour a pass: interleave into RGB rows.
      const int channel = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : 2;
      if (raw.channels != 3) {
        raw.channels = 3;
        raw.height = lines;
        raw.bytesPerLine = static_cast<std::size_t>(raw.width) * 3;
        raw.data.assign(raw.bytesPerLine * raw.height, 0);
      }
      for (std::uint32_t y = 0; y < std::min(lines, raw.height); ++y) {
        for (std::uint32_t x = 0; x < raw.width; ++x) {
          raw.data[y * raw.bytesPerLine + 3 * x + static_cast<std::size_t>(channel)] = frame[y * bpl + x];
        }
      }
    }
    if (p.last_frame) break;
    const SANE_Status next = device.start();
    if (next != SANE_STATUS_GOOD) {
      endStream(next);
      return nullptr;
    }
  }
  PageImage::Kind kind = kind_;
  if (!kindSet_) {
    kind = raw.channels == 3 ? PageImage::Kind::Rgb : raw.depth == 1 ? PageImage::Kind::BlackWhite : PageImage::Kind::Gray;
  }
  PageHandle page = PageBufferPool::handOut(buffers_, makePage(std::move(raw), kind, xdpi_, ydpi_));
  page->acquisition = acquisition_;
  return page;
}

SaneDevice* SaneScannerControl::giveUp() noexcept {
  watchdog_.reset();
  std::unique_ptr<SaneDevice> lost;
  {
    std::lock_guard lock(deviceMutex_);
    lost = std::move(device_);  // refuses every call: its destructor makes none
  }
  lost.reset();
  unanswered_ = true;
  streamEnded_ = true;
  BatchEnd none = BatchEnd::Complete;
  stopReason_.compare_exchange_strong(none, BatchEnd::Stalled);
  batchEnd_ = stopReason_.load();
  try {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(session_->callLimit()).count();
    report_ = batchEnd_ == BatchEnd::Cancelled ? sane_strstatus(SANE_STATUS_CANCELLED)
                                               : "no answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  } catch (const std::bad_alloc&) {
    report_.clear();
  }
  return nullptr;
}

void SaneScannerControl::endStream(SANE_Status status) noexcept {
  watchdog_.reset();
  if (device_) device_->cancel();
  streamEnded_ = true;
  lastStatus_ = status;
  const BatchEnd why = stopReason_.load();
  batchEnd_ = why != BatchEnd::Complete ? why : normalEnd(status) ? BatchEnd::Complete : BatchEnd::DeviceFault;
  try {
    if (why == BatchEnd::Stalled) {
      const auto seconds = stallLimit_.count();
      report_ = "nothing received for " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    } else {
      // A device fault that is the process's own shortage of descriptors says so.
      int shortage = 0;
      if (batchEnd_ == BatchEnd::DeviceFault) {
        shortage = device_ ? device_->systemShortage() : 0;
        if (shortage == 0) shortage = descriptorShortage();
      }
      report_ = batchEnd_ == BatchEnd::Complete ? ""
                : shortage != 0                 ? std::string(std::strerror(shortage))
                                                : sane_strstatus(why == BatchEnd::Cancelled ? SANE_STATUS_CANCELLED : status);
    }
  } catch (const std::bad_alloc&) {
    report_.clear();
  }
}

void SaneScannerControl::CloseSource() {
  watchdog_.reset();
  std::unique_ptr<SaneDevice> closing;
  {
    std::lock_guard lock(deviceMutex_);
    closing = std::move(device_);
  }
  closing.reset();  // each of its calls is bounded
  unanswered_ = false;
  inAcquisition_ = false;
  streamEnded_ = false;
  delivered_ = 0;
  stopReason_.store(BatchEnd::Complete);
}

std::vector<ScannerDevice> SaneScannerControl::devices() {
  // Open handles would hide their device from the list's source query.
  CloseSource();
  return session().devices(true);
}

void SaneScannerControl::SelectScanner() {
  const std::shared_ptr<ScannerChooser> chooser = state_.chooser;
  if (!chooser) return;
  SettingsStore& store = state_.store();
  const ScannerChoice current{store.getDefault(scanner_key::Device), store.getDefault(scanner_key::Source)};
  std::vector<ScannerDevice> list = devices();
  const std::optional<ScannerChoice> choice = chooser->chooseOrLookAgain(list, current, [this, &list] {
    list = devices();
    return list;
  });
  if (!choice || choice->device.empty()) return;
  ScannerDevice picked{choice->device, {}, {}, {}, {}};
  for (const ScannerDevice& d : list) {
    if (d.name == choice->device) picked = d;
  }
  store.saveDefault(scanner_key::Device, picked.name);
  store.saveDefault(scanner_key::Source, choice->source);
  store.saveDefault(scanner_key::Vendor, picked.vendor);
  store.saveDefault(scanner_key::Model, picked.model);
}

std::string SaneScannerControl::CurrentSourceProductName() {
  // No source has no product name: empty text, not an error, so that a form can still be
  // created on a machine without a scanner and the job report "Scanner not found".
  if (device() == nullptr) return {};
  std::string name = info_.vendor;
  if (!info_.model.empty()) name += (name.empty() ? "" : " ") + info_.model;
  return name.empty() ? info_.name : name;
}

std::string SaneScannerControl::CurrentSourceDeviceName() { return device() == nullptr ? std::string() : info_.name; }

}  // namespace autotallix
