// The C interface over TallixClass: errors become numbers and descriptions, never exceptions.
#include <autotallix/autotallix.h>

#include <autotallix/configuration.hpp>
#include <autotallix/identifiers.hpp>
#include <autotallix/tallix_class.hpp>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "job/job_outcome.hpp"
#include "core/text_forms.hpp"

// The handle C callers hold. It owns the text and lists that the functions below return pointers
// into, so those pointers end with autotallix_release at the latest, and many of them earlier,
// when the same call is made again.
struct autotallix_t {
  autotallix::TallixClass object;
  std::string lastError;
  std::string setting;  // the text autotallix_get_setting gave last
  // The entries of scannerList point into the strings of scanners and scannerSources, so the three
  // are replaced together in autotallix_list_scanners and never one alone.
  std::vector<autotallix::Scanner> scanners;
  std::vector<std::string> scannerSources;  // each scanner's sources, one a line
  std::vector<autotallix_scanner_t> scannerList;
  std::vector<autotallix_message_t> messageList;  // over object.messages()
};

namespace {

// Returned for a null handle, where there is no object to keep a description in.
constexpr int kNullObject = autotallix::err::InvalidProcedureCall;

// Runs `call`; turns an error into its number and keeps its description.
template <typename Call>
int guarded(autotallix_t* object, Call&& call) {
  if (object == nullptr) return kNullObject;
  // Cleared before the call, so a description found afterwards belongs to this call and not to an
  // earlier one.
  object->lastError.clear();
  try {
    call();
    return 0;
  } catch (const autotallix::RuntimeError& error) {
    object->lastError = error.description();
    // Zero means success to the C caller, so an error that carries the number 0 is reported as
    // InvalidProcedureCall instead.
    return error.number() != 0 ? error.number() : autotallix::err::InvalidProcedureCall;
  } catch (const std::bad_alloc&) {
    object->lastError = "Out of memory";
    return 7;
  } catch (const std::exception& error) {
    object->lastError = error.what();
    return 51;  // Internal error
  } catch (...) {
    object->lastError = "Internal error";
    return 51;
  }
}

// Keeps a null pointer apart from an empty string: null becomes the Variant's Null, "" stays a
// text of length zero.
autotallix::Variant textArgument(const char* value) {
  if (value == nullptr) return autotallix::Null{};
  return std::string(value);
}

// For arguments where null and "" mean the same, such as the property setters; constructing a
// std::string from a null pointer is undefined.
std::string textOrEmpty(const char* value) { return value ? value : ""; }

}  // namespace

extern "C" {

// An exception must not leave a C function, so a constructor that throws, or a lack of memory,
// gives a null handle.
autotallix_t* autotallix_create(void) {
  try {
    return new autotallix_t{};
  } catch (...) {
    return nullptr;
  }
}

// A null handle is allowed, since deleting a null pointer does nothing.
void autotallix_release(autotallix_t* object) { delete object; }

int autotallix_objects_alive(void) { return autotallix::TallixClass::objectsAlive(); }

const char* autotallix_version(void) { return AUTOTALLIX_VERSION; }
const char* autotallix_prog_id(void) { return autotallix::ids::kProgId.data(); }
const char* autotallix_class_id(void) { return autotallix::ids::kClassId.data(); }
const char* autotallix_interface_id(void) { return autotallix::ids::kInterfaceId.data(); }
const char* autotallix_library_id(void) { return autotallix::ids::kLibraryId.data(); }

// A property's text is the object's own field: valid until that property changes.
const char* autotallix_get_strPath(autotallix_t* object) { return object ? object->object.strPath().c_str() : ""; }
int autotallix_set_strPath(autotallix_t* object, const char* value) {
  return guarded(object, [&] { object->object.strPath(textOrEmpty(value)); });
}
const char* autotallix_get_strFileName(autotallix_t* object) {
  return object ? object->object.strFileName().c_str() : "";
}
int autotallix_set_strFileName(autotallix_t* object, const char* value) {
  return guarded(object, [&] { object->object.strFileName(textOrEmpty(value)); });
}
const char* autotallix_get_MyProperty(autotallix_t* object) {
  return object ? object->object.MyProperty().c_str() : "";
}
int autotallix_set_MyProperty(autotallix_t* object, const char* value) {
  return guarded(object, [&] { object->object.MyProperty(textOrEmpty(value)); });
}
int16_t autotallix_get_UI(autotallix_t* object) { return object ? object->object.UI() : 0; }
int autotallix_set_UI(autotallix_t* object, int16_t value) {
  return guarded(object, [&] { object->object.UI(value); });
}
int16_t autotallix_get_intPeriod(autotallix_t* object) { return object ? object->object.intPeriod() : 0; }
int autotallix_set_intPeriod(autotallix_t* object, int16_t value) {
  return guarded(object, [&] { object->object.intPeriod(value); });
}

int autotallix_fnTallixCmd(autotallix_t* object, const char* strPath, const char* strFileName, int16_t* status) {
  return guarded(object, [&] {
    // The old entries point into the texts of object.messages(), which the run may replace, so
    // they are dropped before it starts.
    object->messageList.clear();
    const int16_t result = object->object.fnTallixCmd(textArgument(strPath), textArgument(strFileName));
    // A job that fails without an exception still makes this function return 0: if fnTallixCmd
    // gives 1, the caller gets 0 back, 1 in *status and the reason from autotallix_last_error.
    // Callers have to check both numbers.
    if (result != 0) object->lastError = autotallix::failureReason(object->object.messages());
    // Reached only when nothing was thrown; after an error *status keeps whatever the caller had
    // put there.
    if (status) *status = result;
  });
}

// Works like autotallix_fnTallixCmd, except that a nonzero status leaves the last error empty.
int autotallix_fnTallixSetup(autotallix_t* object, int16_t* status) {
  return guarded(object, [&] {
    object->messageList.clear();
    const int16_t result = object->object.fnTallixSetup();
    if (status) *status = result;
  });
}

const char* autotallix_last_error(autotallix_t* object) { return object ? object->lastError.c_str() : ""; }

// Rebuilds the list on each call. The array and its texts last until the next call of this
// function, the next command or setup, or the release of the object.
int autotallix_messages(autotallix_t* object, const autotallix_message_t** messages, int* count) {
  if (object == nullptr) return kNullObject;
  // No guarded(): the last error is the job's reason, read beside its messages.
  try {
    const std::vector<autotallix::Message>& kept = object->object.messages();
    object->messageList.clear();
    for (const autotallix::Message& message : kept) {
      object->messageList.push_back({static_cast<int>(message.code), message.text.c_str(), message.detail.c_str()});
    }
  } catch (const std::bad_alloc&) {
    // Drops a half-built list, so that no partial result stays behind; the output arguments are
    // left untouched.
    object->messageList.clear();
    return 7;  // Out of memory
  }
  // An empty list is given as null with a count of 0, because data() of an empty vector need not
  // be null.
  if (messages) *messages = object->messageList.empty() ? nullptr : object->messageList.data();
  if (count) *count = static_cast<int>(object->messageList.size());
  return 0;
}

const char* autotallix_last_pdf(autotallix_t* object) { return object ? object->object.lastPdf().c_str() : ""; }

int32_t autotallix_blank_pages_left_out(autotallix_t* object) { return object ? object->object.blankPagesLeftOut() : 0; }

// Only the two pointers are copied into the stored function, so whatever context points to must
// outlive its use, until another callback is set or the object is released. A null callback
// removes the current one.
int autotallix_set_progress(autotallix_t* object, autotallix_progress_fn callback, void* context) {
  return guarded(object, [&] {
    if (callback == nullptr) {
      object->object.onProgress({});
      return;
    }
    object->object.onProgress([callback, context](const autotallix::Progress& step) {
      callback(context, static_cast<int>(step.phase), step.done, step.total);
    });
  });
}

int autotallix_cancel(autotallix_t* object) {
  if (object == nullptr) return kNullObject;
  // No guarded(): that would clear the error text another thread's method may be writing.
  object->object.cancel();
  return 0;
}

int autotallix_list_scanners(autotallix_t* object, const autotallix_scanner_t** scanners, int* count) {
  return guarded(object, [&] {
    // The search and the joined source texts are finished in local variables first, so an error in
    // either leaves the object's previous list usable.
    std::vector<autotallix::Scanner> found = autotallix::listScanners();
    std::vector<std::string> sources;
    for (const autotallix::Scanner& scanner : found) sources.push_back(autotallix::joined(scanner.sources, "\n"));
    object->scanners = std::move(found);
    object->scannerSources = std::move(sources);
    object->scannerList.clear();
    // Pointers are taken only now that both vectors have their final size: growing scannerSources
    // afterwards could move its strings and leave c_str() pointers dangling.
    for (std::size_t i = 0; i < object->scanners.size(); ++i) {
      const autotallix::Scanner& scanner = object->scanners[i];
      object->scannerList.push_back({scanner.device.c_str(), scanner.vendor.c_str(), scanner.model.c_str(),
                                     scanner.type.c_str(), object->scannerSources[i].c_str()});
    }
    if (scanners) *scanners = object->scannerList.empty() ? nullptr : object->scannerList.data();
    if (count) *count = static_cast<int>(object->scannerList.size());
  });
}

// A null device is an error, while a null source counts as "", which is accepted without being
// compared with the device's sources.
int autotallix_choose_scanner(autotallix_t* object, const char* device, const char* source) {
  return guarded(object, [&] {
    if (device == nullptr) throw autotallix::RuntimeError(autotallix::err::InvalidUseOfNull, "Invalid use of Null");
    autotallix::chooseScanner(device, textOrEmpty(source));
  });
}

// Returns 0 whether or not the key is stored; a null *value means it is not, and "" means it is
// stored as empty text. The text is a copy held in the object and lasts until the next call of
// this function on it.
int autotallix_get_setting(autotallix_t* object, const char* key, const char** value) {
  return guarded(object, [&] {
    if (key == nullptr) throw autotallix::RuntimeError(autotallix::err::InvalidUseOfNull, "Invalid use of Null");
    const std::optional<std::string> stored = autotallix::getSetting(key);
    object->setting = stored.value_or("");
    if (value) *value = stored ? object->setting.c_str() : nullptr;
  });
}

int autotallix_set_setting(autotallix_t* object, const char* key, const char* value) {
  return guarded(object, [&] {
    // Unlike in the property setters, a null value is refused here and not taken as empty text.
    if (key == nullptr || value == nullptr) {
      throw autotallix::RuntimeError(autotallix::err::InvalidUseOfNull, "Invalid use of Null");
    }
    autotallix::setSetting(key, value);
  });
}

}  // extern "C"
