// Run-time errors of the component.
//
// Every failure that leaves a procedure without being handled there is a RuntimeError
// (autotallix/runtime_error.hpp): a number and a description. The numbers are those a Basic
// run time uses for the same condition, so hosts and the run log see familiar codes; the
// component's own conditions use numbers from 1000 up.
#pragma once

#include <autotallix/runtime_error.hpp>

#include <exception>
#include <string>

namespace autotallix {

namespace err {
inline constexpr int Overflow = 6;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int TypeMismatch = 13;
inline constexpr int InvalidUseOfNull = 94;
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int FileNotFound = 53;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int DeviceIOError = 57;
// The component's own.
inline constexpr int JobInProgress = 1001;     // a job started while another one runs
inline constexpr int NoDisplay = 1002;         // a dialog was asked for where none can be shown
inline constexpr int ScannerError = 1010;      // the scanner layer failed
inline constexpr int PdfError = 1020;          // the PDF layer failed
inline constexpr int DatabaseError = 1030;     // the document database failed
inline constexpr int UnsafeValue = 1031;       // a setting that would change a connection string
inline constexpr int OcrError = 1040;          // text recognition cannot run or failed
}  // namespace err

/// The error for a failed system call on `path`, numbered by its errno like a Basic run time
/// numbers file errors (53 not found, 70 permission denied, 76 path not found, 61 disk full).
RuntimeError fileError(int errnoValue, const std::string& action, const std::string& path);

/// What a failure caught as `error` says to people: a RuntimeError's description, "Out of
/// memory" for a failed allocation (whose own text names only the exception's type), else the
/// exception's text.
std::string failureText(const std::exception& error);

}  // namespace autotallix
