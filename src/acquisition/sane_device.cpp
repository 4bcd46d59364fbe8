#include "acquisition/sane_device.hpp"

#include <pthread.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "acquisition/driver_thread.hpp"
#include "acquisition/sane_names.hpp"

namespace autotallix {
namespace {

std::string reasonFor(SANE_Status status, int systemError) {
  return systemError != 0 ? std::string(std::strerror(systemError)) : std::string(sane_strstatus(status));
}

std::string describe(SANE_Status status, const std::string& device, const std::string& action, int systemError) {
  std::string text = "Scanner error: " + action;
  if (!device.empty()) text += " on \"" + device + "\"";
  return text + ": " + reasonFor(status, systemError);
}

// Runs a back end's call and keeps, for a failing one, the errno of the process's own shortage
// of descriptors: the back end says only "I/O error" or "unsupported" for it.
SANE_Status notingShortage(const std::function<SANE_Status()>& work, std::atomic<int>& shortage) {
  errno = 0;
  const SANE_Status status = work();
  const int error = errno;
  const bool failed = status != SANE_STATUS_GOOD && status != SANE_STATUS_EOF && status != SANE_STATUS_CANCELLED &&
                      status != SANE_STATUS_NO_DOCS;
  shortage.store(failed && (error == EMFILE || error == ENFILE) ? error : 0);
  return status;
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

// The value the option's constraint allows for `value`, rounded as asked.
double constrain(const SANE_Option_Descriptor* d, double value, Rounding rounding = Rounding::Nearest) {
  constexpr double kSlack = 1e-9;  // a fixed-point value a hair off a step is on it
  if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
    const SANE_Range* r = d->constraint.range;
    const double low = fromWord(d, r->min);
    const double high = fromWord(d, r->max);
    double v = std::clamp(value, low, high);
    const double quant = fromWord(d, r->quant);
    if (quant > 0) {
      const double steps = (v - low) / quant;
      v = std::min(high, low + (rounding == Rounding::Up ? std::ceil(steps - kSlack) : std::round(steps)) * quant);
    }
    return v;
  }
  if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list[0] > 0) {
    const SANE_Word* list = d->constraint.word_list;
    double best = value;
    double distance = INFINITY;
    double highest = -INFINITY;
    for (SANE_Word i = 1; i <= list[0]; ++i) {
      const double candidate = fromWord(d, list[i]);
      highest = std::max(highest, candidate);
      if (rounding == Rounding::Up && candidate < value - kSlack) continue;
      if (std::fabs(candidate - value) < distance) {
        distance = std::fabs(candidate - value);
        best = candidate;
      }
    }
    return distance == INFINITY ? highest : best;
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

}  // namespace

// The thread that makes every call into libsane for one session, so that a back end that
// hangs in a call holds only that thread: the caller waits up to the limit and then gives the
// call up. A call given up keeps its own copies of what it writes (and what the caller hands
// it with keep()) until it returns, and the worker takes no other call meanwhile, except the
// shut-down, which is queued behind it.
class SaneWorker {
 public:
  struct Call {
    std::function<void()> work;
    bool done = false;
    bool givenUp = false;
    std::vector<std::shared_ptr<void>> kept;  // freed once a call given up has returned
  };

  // Raises a ScannerError when no thread can be had.
  static std::shared_ptr<SaneWorker> start() {
    auto worker = std::make_shared<SaneWorker>();
    try {
      std::thread([worker] { worker->serve(); }).detach();
    } catch (const std::system_error&) {
      throw ScannerError(SANE_STATUS_NO_MEM, {}, "starting the scanner library (no thread for it)");
    }
    return worker;
  }

  // Queues `work`; with `behindStuck` also behind a call given up (the shut-down must still run).
  // Null when the worker is held by a call given up, or has ended.
  std::shared_ptr<Call> post(std::function<void()> work, bool behindStuck = false) {
    auto call = std::make_shared<Call>();
    call->work = std::move(work);
    {
      std::lock_guard lock(mutex_);
      if (ended_ || (stuck_ > 0 && !behindStuck)) return nullptr;
      queue_.push_back(call);
    }
    wake_.notify_all();
    return call;
  }

  // Waits up to `limit` (zero: for ever); false when the call has not returned, and it is then
  // given up.
  bool wait(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (limit.count() == 0) {
      wake_.wait(lock, [&] { return call->done; });
    } else if (!wake_.wait_for(lock, limit, [&] { return call->done; })) {
      if (!call->givenUp) {
        call->givenUp = true;
        ++stuck_;
      }
      return false;
    }
    return true;
  }

  // `object` lives until the call given up has returned, if there is one.
  void keep(std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    if (running_ && running_->givenUp) running_->kept.push_back(std::move(object));
  }

  // The thread ends once the calls queued so far have run.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    wake_.notify_all();
  }

 private:
  void serve() {
    shieldFromDriverSignals();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) break;
      running_ = queue_.front();
      queue_.pop_front();
      lock.unlock();
      callOnClearedStack(running_->work);
      // What the call holds (the library among it) goes before its caller hears it returned.
      running_->work = nullptr;
      lock.lock();
      running_->done = true;
      if (running_->givenUp) --stuck_;
      std::shared_ptr<Call> finished = std::move(running_);
      lock.unlock();
      wake_.notify_all();
      finished->kept.clear();
      finished.reset();
      lock.lock();
    }
    ended_ = true;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Call>> queue_;
  std::shared_ptr<Call> running_;
  int stuck_ = 0;
  bool finishing_ = false;
  bool ended_ = false;
};

namespace {

// The last shut-down, while it may still run. Held by the worker too, so that it outlives the
// process's static objects.
struct PendingExit {
  std::shared_ptr<SaneWorker> worker;
  std::shared_ptr<SaneWorker::Call> call;
};
PendingExit& lastExit() {
  static auto* exit = new PendingExit;
  return *exit;
}

std::string seconds(std::chrono::milliseconds limit) {
  const auto count = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// Runs `work` on `worker` and waits for it up to `limit` (twice that for a watched call).
SANE_Status callOn(SaneWorker& worker, std::function<SANE_Status()> work, std::chrono::milliseconds limit,
                   const std::string& device, const std::string& action, bool watched) {
  auto status = std::make_shared<SANE_Status>(SANE_STATUS_GOOD);
  const auto call = worker.post([work = std::move(work), status] { *status = work(); });
  if (!call) throw ScannerError(device, action + " (the scanner still holds an earlier call)", limit);
  if (!worker.wait(call, watched ? 2 * limit : limit)) throw ScannerError(device, action, limit);
  return *status;
}

}  // namespace

ScannerError::ScannerError(SANE_Status status, const std::string& device, const std::string& action, int systemError)
    : RuntimeError(err::ScannerError, describe(status, device, action, systemError)),
      status_(status),
      systemError_(systemError),
      device_(device) {}

std::string ScannerError::reason() const { return reasonFor(status_, systemError_); }

ScannerError::ScannerError(const std::string& device, const std::string& action, std::chrono::milliseconds limit)
    : RuntimeError(err::ScannerError, "Scanner error: " + action + (device.empty() ? "" : " on \"" + device + "\"") +
                                          ": no answer within " + seconds(limit)),
      status_(SANE_STATUS_DEVICE_BUSY),
      device_(device),
      unanswered_(true) {}

std::shared_ptr<SaneSession> SaneSession::acquire(std::chrono::milliseconds limit) {
  std::lock_guard lock(sessionMutex());
  if (auto session = currentSession().lock()) return session;
  // libsane must be down before it is started again.
  PendingExit& pending = lastExit();
  if (pending.call) {
    if (!pending.worker->wait(pending.call, limit)) {
      throw ScannerError(SANE_STATUS_DEVICE_BUSY, {}, "starting the scanner library (its last shut-down has not ended)");
    }
    pending = PendingExit{};
  }
  loadThreadUnwinder();
  std::shared_ptr<SaneSession> session(new SaneSession);
  session->worker_ = SaneWorker::start();
  session->setCallLimit(limit);
  try {
    const SANE_Status status = session->call([] { return sane_init(nullptr, nullptr); }, {}, "starting the scanner library");
    if (status != SANE_STATUS_GOOD) throw ScannerError(status, {}, "starting the scanner library");
  } catch (const ScannerError&) {
    session->initialised_ = false;
    throw;
  }
  session->initialised_ = true;
  currentSession() = session;
  return session;
}

SaneSession::~SaneSession() {
  // Runs when the last reference goes; acquire() cannot hand this one out any more, and waits
  // for the library to be down before starting it again. A call given up still runs first.
  std::lock_guard lock(sessionMutex());
  if (initialised_) {
    if (auto call = worker_->post([] { sane_exit(); }, true)) {
      if (!worker_->wait(call, callLimit())) lastExit() = PendingExit{worker_, call};
    }
  }
  worker_->finish();
}

SANE_Status SaneSession::call(std::function<SANE_Status()> work, const std::string& device, const std::string& action,
                              bool watched) {
  return callOn(*worker_, std::move(work), callLimit(), device, action, watched);
}

std::vector<ScannerDevice> SaneSession::devices(bool withSources) {
  // The list belongs to libsane and lives only until its next call; copied on the worker.
  auto copied = std::make_shared<std::vector<ScannerDevice>>();
  const SANE_Status status = call(
      [copied] {
        const SANE_Device** list = nullptr;
        const SANE_Status listed = sane_get_devices(&list, SANE_FALSE);
        for (std::size_t i = 0; listed == SANE_STATUS_GOOD && list != nullptr && list[i] != nullptr; ++i) {
          ScannerDevice device;
          device.name = list[i]->name ? list[i]->name : "";
          device.vendor = list[i]->vendor ? list[i]->vendor : "";
          device.model = list[i]->model ? list[i]->model : "";
          device.type = list[i]->type ? list[i]->type : "";
          copied->push_back(std::move(device));
        }
        return listed;
      },
      {}, "listing the scanners");
  if (status != SANE_STATUS_GOOD) throw ScannerError(status, {}, "listing the scanners");
  std::vector<ScannerDevice> found = std::move(*copied);
  if (withSources) {
    for (ScannerDevice& device : found) {
      try {
        SaneDevice open(shared_from_this(), device.name);
        device.sources = open.stringList(SANE_NAME_SCAN_SOURCE);
      } catch (const ScannerError& error) {
        // Busy or gone: listed without sources. One that does not answer holds the library.
        if (error.unanswered()) throw;
      }
    }
  }
  return found;
}

SaneDevice::SaneDevice(std::shared_ptr<SaneSession> session, std::string name)
    : session_(std::move(session)), name_(std::move(name)) {
  worker_ = SaneWorker::start();
  try {
    canceller_ = SaneWorker::start();
    auto handle = std::make_shared<SANE_Handle>(nullptr);
    const SANE_Status status = session_->call(
        [handle, name = name_, shortage = shortage_] {
          return notingShortage([&] { return sane_open(name.c_str(), handle.get()); }, *shortage);
        },
        name_, "opening the scanner");
    if (status != SANE_STATUS_GOOD) throw ScannerError(status, name_, "opening the scanner", shortage_->load());
    handle_ = *handle;
  } catch (...) {
    worker_->finish();
    if (canceller_) canceller_->finish();
    throw;
  }
}

SaneDevice::~SaneDevice() {
  if (handle_ == nullptr) return;
  cancel();
  try {
    call([handle = handle_] {
      sane_close(handle);
      return SANE_STATUS_GOOD;
    }, "closing the scanner");
  } catch (...) {
    // Given up, or no memory to ask: the handle is left to the library's shut-down.
  }
  worker_->finish();
  canceller_->finish();
}

SANE_Status SaneDevice::call(std::function<SANE_Status()> work, const std::string& action, bool watched) {
  if (lost_.load()) throw ScannerError(name_, action + " (the scanner was given up)", session_->callLimit());
  try {
    // A call given up keeps the library up until it has returned.
    return callOn(*worker_,
                  [work = std::move(work), session = session_, shortage = shortage_] { return notingShortage(work, *shortage); },
                  session_->callLimit(), name_, action, watched);
  } catch (const ScannerError& error) {
    if (error.unanswered()) lost_.store(true);
    throw;
  }
}

const SANE_Option_Descriptor* SaneDevice::descriptor(int index) {
  auto found = std::make_shared<const SANE_Option_Descriptor*>(nullptr);
  call([found, handle = handle_, index] {
    *found = sane_get_option_descriptor(handle, index);
    return SANE_STATUS_GOOD;
  }, "reading an option's description");
  return *found;
}

int SaneDevice::index(std::string_view option) {
  if (indexes_.empty()) {
    const SANE_Option_Descriptor* first = descriptor(0);
    SANE_Int count = 0;
    if (first != nullptr && first->type == SANE_TYPE_INT) {
      control(0, SANE_ACTION_GET_VALUE, &count, sizeof count, nullptr, "reading the option count");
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

void SaneDevice::control(int index, SANE_Action action, void* value, std::size_t size, SANE_Int* info,
                         const std::string& what) {
  // The worker writes into copies of its own, which outlive a call given up.
  auto bytes = std::make_shared<std::vector<char>>(static_cast<const char*>(value), static_cast<const char*>(value) + size);
  auto written = std::make_shared<SANE_Int>(0);
  const SANE_Status status = call([bytes, written, handle = handle_, index, action] {
    return sane_control_option(handle, index, action, bytes->data(), written.get());
  }, what);
  std::copy(bytes->begin(), bytes->end(), static_cast<char*>(value));
  if (info != nullptr) *info = *written;
  if (status != SANE_STATUS_GOOD) throw ScannerError(status, name_, what, shortage_->load());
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
  control(i, SANE_ACTION_GET_VALUE, buffer.data(), buffer.size(), nullptr, "reading an option");
  return std::string(buffer.data());
}

std::optional<double> SaneDevice::getNumber(std::string_view option) {
  const int i = index(option);
  if (i < 0) return std::nullopt;
  const SANE_Option_Descriptor* d = descriptor(i);
  if (!isNumeric(d) || d->size != sizeof(SANE_Word)) return std::nullopt;
  SANE_Word word = 0;
  control(i, SANE_ACTION_GET_VALUE, &word, sizeof word, nullptr, "reading an option");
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
  control(i, SANE_ACTION_SET_VALUE, buffer.data(), buffer.size(), &info,
          ("setting \"" + std::string(option) + "\" to \"" + chosen + "\"").c_str());
  afterSet(info);
  const bool exact = !(info & SANE_INFO_INEXACT) || getString(option).value_or("") == chosen;
  return {exact && sameName(chosen, value)};
}

OptionResult SaneDevice::setNumber(std::string_view option, double value, Rounding rounding) {
  const int i = index(option);
  if (i < 0) throw ScannerError(SANE_STATUS_UNSUPPORTED, name_, "setting \"" + std::string(option) + "\"");
  const SANE_Option_Descriptor* d = descriptor(i);
  if (!isNumeric(d) || d->size != sizeof(SANE_Word)) {
    throw ScannerError(SANE_STATUS_INVAL, name_, "setting \"" + std::string(option) + "\" (not a number)");
  }
  const double allowed = constrain(d, value, rounding);
  SANE_Word word = toWord(d, allowed);
  SANE_Int info = 0;
  control(i, SANE_ACTION_SET_VALUE, &word, sizeof word, &info, "setting \"" + std::string(option) + "\"");
  afterSet(info);
  // With SANE_INFO_INEXACT the device wrote back what it took.
  const double held = (info & SANE_INFO_INEXACT) ? fromWord(d, word) : allowed;
  return {std::fabs(held - value) < 1e-6};
}

SANE_Status SaneDevice::start() {
  pendingStatus_.reset();
  started_ = true;  // a failed start is cancelled too, as the standard asks
  return call([handle = handle_] { return sane_start(handle); }, "starting a page", true);
}

SANE_Parameters SaneDevice::parameters() {
  auto p = std::make_shared<SANE_Parameters>();
  const SANE_Status status =
      call([p, handle = handle_] { return sane_get_parameters(handle, p.get()); }, "reading the scan parameters");
  if (status != SANE_STATUS_GOOD) throw ScannerError(status, name_, "reading the scan parameters");
  return *p;
}

SANE_Status SaneDevice::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (pendingStatus_) {
    const SANE_Status status = *pendingStatus_;
    pendingStatus_.reset();
    return status;
  }
  // A hand-off to the worker costs two thread wake-ups; a back end hands over a page in many
  // small reads, so as many reads as bring data go in one hand-off. The run is short enough
  // for the stall watchdog to see the progress and for a stop request to be heard.
  auto brought = std::make_shared<std::size_t>(0);
  const SANE_Status status = call(
      [brought, buffer, size, handle = handle_] {
        constexpr auto kRun = std::chrono::milliseconds(100);
        const auto until = std::chrono::steady_clock::now() + kRun;
        while (*brought < size) {
          SANE_Int length = 0;
          const auto ask = static_cast<SANE_Int>(std::min<std::size_t>(size - *brought, INT_MAX));
          const SANE_Status read = sane_read(handle, buffer + *brought, ask, &length);
          if (read != SANE_STATUS_GOOD) return read;
          if (length <= 0) break;
          *brought += static_cast<std::size_t>(length);
          if (std::chrono::steady_clock::now() >= until) break;
        }
        return SANE_STATUS_GOOD;
      },
      "reading a page", true);
  got = *brought;
  if (status != SANE_STATUS_GOOD && got > 0) {
    pendingStatus_ = status;
    return SANE_STATUS_GOOD;
  }
  return status;
}

void SaneDevice::keep(std::shared_ptr<void> buffer) { worker_->keep(std::move(buffer)); }

void SaneDevice::cancel() noexcept {
  std::lock_guard lock(cancelMutex_);
  if (!started_ || lost_.load()) return;
  started_ = false;
  try {
    call([handle = handle_] {
      sane_cancel(handle);
      return SANE_STATUS_GOOD;
    }, "cancelling a page");
  } catch (...) {
    // Given up: no further call on this device.
  }
}

void SaneDevice::interrupt() noexcept {
  // Not on worker_, which is the one waiting on the device; not on this thread either (the
  // stall watchdog's, or the host's), which must neither hang on a silent server nor take a
  // driver's signal.
  std::lock_guard lock(cancelMutex_);
  if (lost_.load()) return;
  try {
    callOn(*canceller_, [handle = handle_, session = session_] {
      sane_cancel(handle);
      return SANE_STATUS_GOOD;
    }, session_->callLimit(), name_, "cancelling a page", false);
  } catch (const ScannerError& error) {
    if (error.unanswered()) lost_.store(true);
  } catch (...) {
    // No memory to ask: the read's own bound ends the wait.
  }
}

}  // namespace autotallix
