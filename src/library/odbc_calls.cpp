#include "library/odbc_calls.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "library/document_database.hpp"

namespace autotallix {
namespace {

constexpr const char* kDriverManager = "libodbc.so.2";
// The SQLite ODBC driver loads libodbcinst on every connection and unloads it on disconnect,
// dropping the ini cache libodbcinst still holds: a little memory lost per filing in a host
// that runs all day. Held open here for the life of the process, it stays loaded and keeps one
// cache.
constexpr const char* kInstaller = "libodbcinst.so.2";

std::string loaderError() {
  const char* why = ::dlerror();
  return why != nullptr ? why : "unknown error";
}

template <typename Call>
void bind(void* library, Call& call, const char* name, std::string& missing) {
  call = reinterpret_cast<Call>(::dlsym(library, name));
  if (call == nullptr && missing.empty()) missing = name;
}

}  // namespace

const OdbcCalls& odbc() {
  static std::mutex mutex;
  static OdbcCalls calls{};
  static bool bound = false;
  const std::lock_guard lock(mutex);
  if (bound) return calls;
  void* library = ::dlopen(kDriverManager, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw DatabaseError("Cannot start the ODBC driver manager: " + loaderError());
  if (::dlopen(kInstaller, RTLD_NOW | RTLD_LOCAL) == nullptr) {
    throw DatabaseError("Cannot start the ODBC driver manager: " + loaderError());
  }
  std::string missing;
  bind(library, calls.SQLAllocHandle, "SQLAllocHandle", missing);
  bind(library, calls.SQLBindParameter, "SQLBindParameter", missing);
  bind(library, calls.SQLDataSources, "SQLDataSources", missing);
  bind(library, calls.SQLDescribeCol, "SQLDescribeCol", missing);
  bind(library, calls.SQLDisconnect, "SQLDisconnect", missing);
  bind(library, calls.SQLDriverConnect, "SQLDriverConnect", missing);
  bind(library, calls.SQLDrivers, "SQLDrivers", missing);
  bind(library, calls.SQLEndTran, "SQLEndTran", missing);
  bind(library, calls.SQLExecute, "SQLExecute", missing);
  bind(library, calls.SQLFetch, "SQLFetch", missing);
  bind(library, calls.SQLFreeHandle, "SQLFreeHandle", missing);
  bind(library, calls.SQLGetConnectAttr, "SQLGetConnectAttr", missing);
  bind(library, calls.SQLGetData, "SQLGetData", missing);
  bind(library, calls.SQLGetDiagRec, "SQLGetDiagRec", missing);
  bind(library, calls.SQLGetInfo, "SQLGetInfo", missing);
  bind(library, calls.SQLNumResultCols, "SQLNumResultCols", missing);
  bind(library, calls.SQLPrepare, "SQLPrepare", missing);
  bind(library, calls.SQLSetConnectAttr, "SQLSetConnectAttr", missing);
  bind(library, calls.SQLSetEnvAttr, "SQLSetEnvAttr", missing);
  bind(library, calls.SQLSetStmtAttr, "SQLSetStmtAttr", missing);
  if (!missing.empty()) {
    throw DatabaseError(std::string("Cannot start the ODBC driver manager: ") + kDriverManager + " has no " + missing);
  }
  bound = true;
  return calls;
}

}  // namespace autotallix
