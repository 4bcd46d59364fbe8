#include "acquisition/sane_device.hpp"

#include <pthread.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "acquisition/sane_names.hpp"

namespace autotallix {
namespace {

std::string describe(SANE_Status status, const std::string& device, const std::string& action) {
  std::string text = "Scanner error: " + action;
  if (!device.empty()) text += " on \"" + device + "\"";
  return text + ": " + sane_strstatus(status);
}

// Numbers, and switches as the numbers 0 and 1.
bool isNumeric(const SANE_Option_Descriptor* d) {
  return d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED || d->type == SANE_TYPE_BOOL;
}

double fromWord(const SANE_Option_Descriptor* d, SANE_Word word) {
  return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

SANE_Word toWord(const SANE_Option_Descriptor* d, double value) {
  if (d->type == SANE_TYPE_FIXED) return SANE_FIX(value);
  if (d->type == SANE_TYPE_BOOL) return value != 0 ? SANE_TRUE : SANE_FALSE;
  return static_cast<SANE_Word>(std::lround(std::clamp(value, double(INT_MIN), double(INT_MAX))));
}

// The value the option's constraint allows that is nearest to `value`.
double constrain(const SANE_Option_Descriptor* d, double value) {
  if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
    const SANE_Range* r = d->constraint.range;
    const double low = fromWord(d, r->min);
    const double high = fromWord(d, r->max);
    double v = std::clamp(value, low, high);
    const double quant = fromWord(d, r->quant);
    if (quant > 0) v = std::min(high, low + std::round((v - low) / quant) * quant);
    return v;
  }
  if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
    const SANE_Word* list = d->constraint.word_list;
    double best = value;
    double distance = INFINITY;
    for (SANE_Word i = 1; i <= list[0]; ++i) {
      const double candidate = fromWord(d, list[i]);
      if (std::fabs(candidate - value) < distance) {
        distance = std::fabs(candidate - value);
        best = candidate;
      }
    }
    return best;
  }
  return value;
}

// One sane_init for the process: libsane's own state is process-wide, so the reference count
// that guards it has to be too.
std::mutex& sessionMutex() {
  static std::mutex mutex;
  return mutex;
}
std::weak_ptr<SaneSession>& currentSession() {
  static std::weak_ptr<SaneSession> session;
  return session;
}

// glibc loads its unwinder (dlopen of libgcc_s, under the loader's lock) the first time a
// thread of the process ends through pthread_exit or a cancel. Back ends built on SANE's
// thread helper (the test back end among them) end their reader threads that way and also
// cancel them asynchronously at the end of a frame: a reader cancelled inside that dlopen dies
// holding the loader's lock, and every later dlopen, dlclose (sane_exit) and the process's own
// exit wait for it for ever. A thread of ours ends the same way once, first, so that the
// unwinder is loaded before any back end runs.
void loadThreadUnwinder() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr) == 0) {
      pthread_join(thread, nullptr);
    }
  });
}

// A call into libsane made on a thread of its own, so that a back end that hangs in it holds
// only that thread; done once it has returned.
struct BoundedCall {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::chrono::milliseconds limit{0};

  // Starts `work`; without a thread to be had, runs it here, unbounded. The work is one
  // object, shared and never copied: what it releases as it runs is released on its thread.
  static std::shared_ptr<BoundedCall> start(std::function<void()> work, std::chrono::milliseconds limit) {
    auto call = std::make_shared<BoundedCall>();
    call->limit = limit;
    const auto shared = std::make_shared<std::function<void()>>(std::move(work));
    const auto finish = [call, shared] {
      (*shared)();
      {
        std::lock_guard done(call->mutex);
        call->done = true;
      }
      call->ended.notify_all();
    };
    try {
      std::thread(finish).detach();
    } catch (const std::system_error&) {
      finish();
    }
    return call;
  }

  // Waits up to the limit (zero: for ever); true when the call has returned.
  bool wait() {
    std::unique_lock lock(mutex);
    if (limit.count() == 0) {
      ended.wait(lock, [&] { return done; });
      return true;
    }
    return ended.wait_for(lock, limit, [&] { return done; });
  }
};

// The last shut-down, while it may still run. Held by the exiting thread too, so that it
// outlives the process's static objects.
std::shared_ptr<BoundedCall>& lastExit() {
  static auto* exit = new std::shared_ptr<BoundedCall>;
  return *exit;
}

}  // namespace

ScannerError::ScannerError(SANE_Status status, const std::string& device, const std::string& action)
    : RuntimeError(err::ScannerError, describe(status, device, action)), status_(status), device_(device) {}

std::shared_ptr<SaneSession> SaneSession::acquire() {
  std::lock_guard lock(sessionMutex());
  if (auto session = currentSession().lock()) return session;
  // libsane must be down before it is started again.
  if (const std::shared_ptr<BoundedCall> pending = lastExit()) {
    if (!pending->wait()) {
      throw ScannerError(SANE_STATUS_DEVICE_BUSY, {}, "starting the scanner library (its last shut-down has not ended)");
    }
    lastExit().reset();
  }
  loadThreadUnwinder();
  SANE_Int version = 0;
  const SANE_Status status = sane_init(&version, nullptr);
  if (status != SANE_STATUS_GOOD) throw ScannerError(status, {}, "starting the scanner library");
  std::shared_ptr<SaneSession> session(new SaneSession);
  currentSession() = session;
  return session;
}

SaneSession::~SaneSession() {
  // Runs when the last reference goes; acquire() cannot hand this one out any more, and waits
  // for the library to be down before starting it again.
  std::lock_guard lock(sessionMutex());
  const std::shared_ptr<BoundedCall> pending = BoundedCall::start([] { sane_exit(); }, shutdownLimit_);
  lastExit() = pending;
  if (pending->wait()) lastExit().reset();
}

void closeWithin(std::unique_ptr<SaneDevice> device, std::chrono::milliseconds limit) {
  if (!device) return;
  // The device keeps its session, so libsane stays up until the close has returned.
  std::shared_ptr<SaneDevice> closing(std::move(device));
  BoundedCall::start([closing = std::move(closing)]() mutable { closing.reset(); }, limit)->wait();
}

std::vector<ScannerDevice> SaneSession::devices(bool withSources) {
  const SANE_Device** list = nullptr;
  const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
  if (status != SANE_STATUS_GOOD) throw ScannerError(status, {}, "listing the scanners");
  std::vector<ScannerDevice> found;
  for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
    ScannerDevice device;
    device.name = list[i]->name ? list[i]->name : "";
    device.vendor = list[i]->vendor ? list[i]->vendor : "";
    device.model = list[i]->model ? list[i]->model : "";
    device.type = list[i]->type ? list[i]->type : "";
    found.push_back(std::move(device));
  }
  if (withSources) {
    // The list above belongs to libsane and lives only until the next call; copied first.
    for (ScannerDevice& device : found) {
      try {
        SaneDevice open(shared_from_this(), device.name);
        device.sources = open.stringList(SANE_NAME_SCAN_SOURCE);
      } catch (const ScannerError&) {
        // Busy or gone: listed without sources.
      }
    }
  }
  return found;
}

SaneDevice::SaneDevice(std::shared_ptr<SaneSession> session, std::string name)
    : session_(std::move(session)), name_(std::move(name)) {
  const SANE_Status status = sane_open(name_.c_str(), &handle_);
  if (status != SANE_STATUS_GOOD) {
    handle_ = nullptr;
    throw ScannerError(status, name_, "opening the scanner");
  }
}

SaneDevice::~SaneDevice() {
  if (handle_ == nullptr) return;
  cancel();
  sane_close(handle_);
}

const SANE_Option_Descriptor* SaneDevice::descriptor(int index) {
  return sane_get_option_descriptor(handle_, index);
}

int SaneDevice::index(std::string_view option) {
  if (indexes_.empty()) {
    const SANE_Option_Descriptor* first = descriptor(0);
    SANE_Int count = 0;
    if (first != nullptr && first->type == SANE_TYPE_INT) {
      control(0, SANE_ACTION_GET_VALUE, &count, nullptr, "reading the option count");
    }
    for (SANE_Int i = 1; i < count; ++i) {
      const SANE_Option_Descriptor* d = descriptor(i);
      if (d != nullptr && d->name != nullptr && *d->name != '\0') indexes_.emplace(d->name, i);
    }
  }
  const auto it = indexes_.find(option);
  if (it == indexes_.end()) return -1;
  const SANE_Option_Descriptor* d = descriptor(it->second);
  if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) return -1;
  return it->second;
}

void SaneDevice::control(int index, SANE_Action action, void* value, SANE_Int* info, const char* what) {
  const SANE_Status status = sane_control_option(handle_, index, action, value, info);
  if (status != SANE_STATUS_GOOD) throw ScannerError(status, name_, what);
}

void SaneDevice::afterSet(SANE_Int info) {
  // Other options may have appeared, gone or changed: look them up afresh.
  if (info & SANE_INFO_RELOAD_OPTIONS) indexes_.clear();
}

bool SaneDevice::hasOption(std::string_view option) { return index(option) >= 0; }

std::vector<std::string> SaneDevice::stringList(std::string_view option) {
  const int i = index(option);
  std::vector<std::string> values;
  if (i < 0) return values;
  const SANE_Option_Descriptor* d = descriptor(i);
  if (d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST) return values;
  for (const SANE_String_Const* s = d->constraint.string_list; *s != nullptr; ++s) values.emplace_back(*s);
  return values;
}

std::optional<std::pair<double, double>> SaneDevice::range(std::string_view option) {
  const int i = index(option);
  if (i < 0) return std::nullopt;
  const SANE_Option_Descriptor* d = descriptor(i);
  if (!isNumeric(d)) return std::nullopt;
  if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
    return std::pair{fromWord(d, d->constraint.range->min), fromWord(d, d->constraint.range->max)};
  }
  if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list[0] > 0) {
    const SANE_Word* list = d->constraint.word_list;
    double low = fromWord(d, list[1]);
    double high = low;
    for (SANE_Word k = 1; k <= list[0]; ++k) {
      low = std::min(low, fromWord(d, list[k]));
      high = std::max(high, fromWord(d, list[k]));
    }
    return std::pair{low, high};
  }
  return std::nullopt;
}

bool SaneDevice::admits(std::string_view option, double value) {
  const int i = index(option);
  if (i < 0) return false;
  const SANE_Option_Descriptor* d = descriptor(i);
  return isNumeric(d) && constrain(d, value) == value;
}

SANE_Unit SaneDevice::unit(std::string_view option) {
  const int i = index(option);
  return i < 0 ? SANE_UNIT_NONE : descriptor(i)->unit;
}

std::optional<std::string> SaneDevice::getString(std::string_view option) {
  const int i = index(option);
  if (i < 0 || descriptor(i)->type != SANE_TYPE_STRING) return std::nullopt;
  std::vector<char> buffer(static_cast<std::size_t>(std::max<SANE_Int>(descriptor(i)->size, 1)) + 1, '\0');
  control(i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr, "reading an option");
  return std::string(buffer.data());
}

std::optional<double> SaneDevice::getNumber(std::string_view option) {
  const int i = index(option);
  if (i < 0) return std::nullopt;
  const SANE_Option_Descriptor* d = descriptor(i);
  if (!isNumeric(d) || d->size != sizeof(SANE_Word)) return std::nullopt;
  SANE_Word word = 0;
  control(i, SANE_ACTION_GET_VALUE, &word, nullptr, "reading an option");
  return fromWord(d, word);
}

OptionResult SaneDevice::setString(std::string_view option, std::string_view value) {
  const int i = index(option);
  if (i < 0) throw ScannerError(SANE_STATUS_UNSUPPORTED, name_, "setting \"" + std::string(option) + "\"");
  const SANE_Option_Descriptor* d = descriptor(i);
  std::string chosen(value);
  for (const std::string& entry : stringList(option)) {
    if (sameName(entry, value)) chosen = entry;
  }
  std::vector<char> buffer(std::max<std::size_t>(static_cast<std::size_t>(d->size), chosen.size() + 1), '\0');
  std::copy(chosen.begin(), chosen.end(), buffer.begin());
  SANE_Int info = 0;
  control(i, SANE_ACTION_SET_VALUE, buffer.data(), &info,
          ("setting \"" + std::string(option) + "\" to \"" + chosen + "\"").c_str());
  afterSet(info);
  const bool exact = !(info & SANE_INFO_INEXACT) || getString(option).value_or("") == chosen;
  return {exact && sameName(chosen, value)};
}

OptionResult SaneDevice::setNumber(std::string_view option, double value) {
  const int i = index(option);
  if (i < 0) throw ScannerError(SANE_STATUS_UNSUPPORTED, name_, "setting \"" + std::string(option) + "\"");
  const SANE_Option_Descriptor* d = descriptor(i);
  if (!isNumeric(d) || d->size != sizeof(SANE_Word)) {
    throw ScannerError(SANE_STATUS_INVAL, name_, "setting \"" + std::string(option) + "\" (not a number)");
  }
  const double allowed = constrain(d, value);
  SANE_Word word = toWord(d, allowed);
  SANE_Int info = 0;
  control(i, SANE_ACTION_SET_VALUE, &word, &info, ("setting \"" + std::string(option) + "\"").c_str());
  afterSet(info);
  // With SANE_INFO_INEXACT the device wrote back what it took.
  const double held = (info & SANE_INFO_INEXACT) ? fromWord(d, word) : allowed;
  return {std::fabs(held - value) < 1e-6};
}

SANE_Status SaneDevice::start() {
  const SANE_Status status = sane_start(handle_);
  started_ = true;  // a failed start is cancelled too, as the standard asks
  return status;
}

SANE_Parameters SaneDevice::parameters() {
  SANE_Parameters p{};
  const SANE_Status status = sane_get_parameters(handle_, &p);
  if (status != SANE_STATUS_GOOD) throw ScannerError(status, name_, "reading the scan parameters");
  return p;
}

SANE_Status SaneDevice::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  SANE_Int length = 0;
  const auto ask = static_cast<SANE_Int>(std::min<std::size_t>(size, INT_MAX));
  const SANE_Status status = sane_read(handle_, buffer, ask, &length);
  got = status == SANE_STATUS_GOOD ? static_cast<std::size_t>(std::max<SANE_Int>(length, 0)) : 0;
  return status;
}

void SaneDevice::cancel() noexcept {
  std::lock_guard lock(cancelMutex_);
  if (!started_) return;
  sane_cancel(handle_);
  started_ = false;
}

void SaneDevice::interrupt() noexcept {
  std::lock_guard lock(cancelMutex_);
  sane_cancel(handle_);
}

}  // namespace autotallix
