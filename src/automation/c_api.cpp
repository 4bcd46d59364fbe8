// The C interface over TallixClass: errors become numbers and descriptions, never exceptions.
#include <autotallix/autotallix.h>

#include <autotallix/identifiers.hpp>
#include <autotallix/tallix_class.hpp>

#include <new>
#include <string>

#include "core/error.hpp"

struct autotallix_t {
  autotallix::TallixClass object;
  std::string lastError;
  std::string text;  // the text a get returned last
};

namespace {

constexpr int kNullObject = autotallix::err::InvalidProcedureCall;

// Runs `call`; turns an error into its number and keeps its description.
template <typename Call>
int guarded(autotallix_t* object, Call&& call) {
  if (object == nullptr) return kNullObject;
  object->lastError.clear();
  try {
    call();
    return 0;
  } catch (const autotallix::RuntimeError& error) {
    object->lastError = error.description();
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

autotallix::Variant textArgument(const char* value) {
  if (value == nullptr) return autotallix::Null{};
  return std::string(value);
}

const char* keep(autotallix_t* object, const std::string& value) {
  if (object == nullptr) return "";
  object->text = value;
  return object->text.c_str();
}

}  // namespace

extern "C" {

autotallix_t* autotallix_create(void) {
  try {
    return new autotallix_t{};
  } catch (...) {
    return nullptr;
  }
}

void autotallix_release(autotallix_t* object) { delete object; }

int autotallix_objects_alive(void) { return autotallix::TallixClass::objectsAlive(); }

const char* autotallix_version(void) { return AUTOTALLIX_VERSION; }
const char* autotallix_prog_id(void) { return autotallix::ids::kProgId.data(); }
const char* autotallix_class_id(void) { return autotallix::ids::kClassId.data(); }
const char* autotallix_interface_id(void) { return autotallix::ids::kInterfaceId.data(); }
const char* autotallix_library_id(void) { return autotallix::ids::kLibraryId.data(); }

const char* autotallix_get_strPath(autotallix_t* object) {
  return object ? keep(object, object->object.strPath()) : "";
}
int autotallix_set_strPath(autotallix_t* object, const char* value) {
  return guarded(object, [&] { object->object.strPath(value ? value : ""); });
}
const char* autotallix_get_strFileName(autotallix_t* object) {
  return object ? keep(object, object->object.strFileName()) : "";
}
int autotallix_set_strFileName(autotallix_t* object, const char* value) {
  return guarded(object, [&] { object->object.strFileName(value ? value : ""); });
}
const char* autotallix_get_MyProperty(autotallix_t* object) {
  return object ? keep(object, object->object.MyProperty()) : "";
}
int autotallix_set_MyProperty(autotallix_t* object, const char* value) {
  return guarded(object, [&] { object->object.MyProperty(value ? value : ""); });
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
    const int16_t result = object->object.fnTallixCmd(textArgument(strPath), textArgument(strFileName));
    if (status) *status = result;
  });
}

int autotallix_fnTallixSetup(autotallix_t* object, int16_t* status) {
  return guarded(object, [&] {
    const int16_t result = object->object.fnTallixSetup();
    if (status) *status = result;
  });
}

const char* autotallix_last_error(autotallix_t* object) { return object ? object->lastError.c_str() : ""; }

const char* autotallix_last_pdf(autotallix_t* object) { return object ? object->object.lastPdf().c_str() : ""; }

}  // extern "C"
