// The ODBC driver manager's calls, bound when the first connection is made. unixODBC
// (libodbc.so.2) is opened with dlopen then rather than linked, so that a process that files
// nothing through ODBC (most scans, the embedded library, the other commands) never loads it,
// nor libodbcinst and libltdl behind it.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace autotallix {

struct OdbcCalls {
  decltype(&::SQLAllocHandle) SQLAllocHandle;
  decltype(&::SQLBindParameter) SQLBindParameter;
  decltype(&::SQLDataSources) SQLDataSources;
  decltype(&::SQLDescribeCol) SQLDescribeCol;
  decltype(&::SQLDisconnect) SQLDisconnect;
  decltype(&::SQLDriverConnect) SQLDriverConnect;
  decltype(&::SQLDrivers) SQLDrivers;
  decltype(&::SQLEndTran) SQLEndTran;
  decltype(&::SQLExecute) SQLExecute;
  decltype(&::SQLFetch) SQLFetch;
  decltype(&::SQLFreeHandle) SQLFreeHandle;
  decltype(&::SQLGetConnectAttr) SQLGetConnectAttr;
  decltype(&::SQLGetData) SQLGetData;
  decltype(&::SQLGetDiagRec) SQLGetDiagRec;
  decltype(&::SQLGetInfo) SQLGetInfo;
  decltype(&::SQLNumResultCols) SQLNumResultCols;
  decltype(&::SQLPrepare) SQLPrepare;
  decltype(&::SQLSetConnectAttr) SQLSetConnectAttr;
  decltype(&::SQLSetEnvAttr) SQLSetEnvAttr;
  decltype(&::SQLSetStmtAttr) SQLSetStmtAttr;
};

/// The driver manager's calls, the library loaded on the first call (and never unloaded).
/// Raises a DatabaseError ("Cannot start the ODBC driver manager: ...") when it cannot be
/// loaded; the next call tries again.
const OdbcCalls& odbc();

}  // namespace autotallix
