/* AutoTallix: the C interface for hosts in C, or in Python through ctypes (the installed
 * module `autotallix` wraps it).
 *
 *   autotallix_t *scanner = autotallix_create();
 *   int16_t status;
 *   if (autotallix_fnTallixCmd(scanner, "/srv/scans", "Invoice-0042", &status) == 0)
 *     printf("status %d, PDF %s\n", status, autotallix_last_pdf(scanner));
 *   else
 *     fprintf(stderr, "error: %s\n", autotallix_last_error(scanner));
 *   autotallix_release(scanner);
 *
 * Errors: a call that returns int gives 0 when it completed (a method's *status then holds the
 * job status: 0 success, 1 failure), otherwise the error's number; autotallix_last_error()
 * gives its description. The README lists the numbers. A NULL text argument is Null and fails
 * a method with error 94; a NULL object fails with error 5.
 *
 * Text: the library owns every text it returns. A property's text stays valid until that
 * property changes (its set, or fnTallixSetup for strPath and strFileName) or the object is
 * released; any other text until the next call of the same function on the object.
 *
 * Threads: an object is used by one thread at a time, except autotallix_cancel, which may come
 * from any thread while a method runs. A method runs its whole job on the calling thread; one
 * job runs at a time in the process (a second is refused with error 1001). fnTallixSetup and
 * any job with "ShowMessages" on show windows: call them from the host's GUI thread (the main
 * thread of a Qt host), or from the main thread of a host without a GUI; on another thread the
 * dialog fails with error 1002 and a box goes to standard error. The progress callback runs on
 * the thread of the method.
 */
#ifndef AUTOTALLIX_AUTOTALLIX_H
#define AUTOTALLIX_AUTOTALLIX_H

#include <autotallix/export.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct autotallix_t autotallix_t; /* one TallixClass object */

AUTOTALLIX_API autotallix_t *autotallix_create(void);
AUTOTALLIX_API void autotallix_release(autotallix_t *object);
/* 0: no object is alive, the library may be unloaded. */
AUTOTALLIX_API int autotallix_objects_alive(void);
AUTOTALLIX_API const char *autotallix_version(void);
/* "AutoTallix.TallixClass" and the class, interface and library identifiers. */
AUTOTALLIX_API const char *autotallix_prog_id(void);
AUTOTALLIX_API const char *autotallix_class_id(void);
AUTOTALLIX_API const char *autotallix_interface_id(void);
AUTOTALLIX_API const char *autotallix_library_id(void);

/* Properties. A set copies its text and returns 0, or an error number when the object is NULL. */
AUTOTALLIX_API const char *autotallix_get_strPath(autotallix_t *object);
AUTOTALLIX_API int autotallix_set_strPath(autotallix_t *object, const char *value);
AUTOTALLIX_API const char *autotallix_get_strFileName(autotallix_t *object);
AUTOTALLIX_API int autotallix_set_strFileName(autotallix_t *object, const char *value);
AUTOTALLIX_API const char *autotallix_get_MyProperty(autotallix_t *object);
AUTOTALLIX_API int autotallix_set_MyProperty(autotallix_t *object, const char *value);
AUTOTALLIX_API int16_t autotallix_get_UI(autotallix_t *object);
AUTOTALLIX_API int autotallix_set_UI(autotallix_t *object, int16_t value);
AUTOTALLIX_API int16_t autotallix_get_intPeriod(autotallix_t *object);
AUTOTALLIX_API int autotallix_set_intPeriod(autotallix_t *object, int16_t value);

/* Methods: the silent scan into strPath/strFileName.pdf, and the setup dialog. */
AUTOTALLIX_API int autotallix_fnTallixCmd(autotallix_t *object, const char *strPath, const char *strFileName,
                                          int16_t *status);
AUTOTALLIX_API int autotallix_fnTallixSetup(autotallix_t *object, int16_t *status);
/* Description of the last failed call on the object; after a job that ended with status 1, why
 * it failed (its messages other than those of code 0, joined by "; "); otherwise "". */
AUTOTALLIX_API const char *autotallix_last_error(autotallix_t *object);
/* The PDF this object's last job produced, or "" (also the PDF of the pages a cancelled or
 * stopped job kept; its status is then 1). A job whose filing failed has status 1 and its PDF
 * still exists: this names it, so that the host can file it later. */
AUTOTALLIX_API const char *autotallix_last_pdf(autotallix_t *object);
/* How many blank pages this object's last job left out of its PDF ("SkipBlankPages" 1; else 0,
 * also for a NULL object). Its TIFF and its count of pages scanned include them. */
AUTOTALLIX_API int32_t autotallix_blank_pages_left_out(autotallix_t *object);

/* The messages of the object's last job, in the order they were reported (as the operator's box
 * and the run log had them): code (0 the job succeeded, 1 it failed or no scanner was found, 9 a
 * run-time error caught by a step, else the PDF conversion's result code), the listed text as
 * the run log has it, and the detail for a person (the system's own error text, the file
 * concerned; "" when there is none). The array and its texts stay valid until the object's next
 * job or its release. */
typedef struct autotallix_message_t {
  int code;
  const char *text;
  const char *detail;
} autotallix_message_t;
AUTOTALLIX_API int autotallix_messages(autotallix_t *object, const autotallix_message_t **messages, int *count);

/* Progress and cancelling. The callback is told, on the method's thread, of each step of this
 * object's jobs: the phase, what is done and the total (0 when not known, as for the pages of a
 * feeder). NULL removes it. autotallix_cancel asks this object's running job to stop, from any
 * thread: the job ends as a stopped batch does (the pages so far kept in a PDF, the message
 * "Scan cancelled after N pages", status 1, nothing filed). Without a running job it does
 * nothing. */
enum autotallix_phase {
  AUTOTALLIX_SCANNING = 0,
  AUTOTALLIX_CONVERTING = 1,
  AUTOTALLIX_STAMPING = 2,
  AUTOTALLIX_RECOGNISING = 3,
  AUTOTALLIX_FILING = 4
};
typedef void (*autotallix_progress_fn)(void *context, int phase, int done, int total);
AUTOTALLIX_API int autotallix_set_progress(autotallix_t *object, autotallix_progress_fn callback, void *context);
AUTOTALLIX_API int autotallix_cancel(autotallix_t *object);

/* Scanners. autotallix_list_scanners gives the scanners SANE finds; the array and its texts
 * stay valid until the next list call on the object. `sources` holds the device's sources
 * separated by newlines. autotallix_choose_scanner chooses the device and its source (NULL or
 * "": the device's default) for later scans, as "Select Scanner" does; a device that is not
 * found fails with error 1010, a source it does not offer with 5. Both fail with 1001 while a
 * job runs. */
typedef struct autotallix_scanner_t {
  const char *device; /* the SANE device name, e.g. "test:0" */
  const char *vendor;
  const char *model;
  const char *type;
  const char *sources;
} autotallix_scanner_t;
AUTOTALLIX_API int autotallix_list_scanners(autotallix_t *object, const autotallix_scanner_t **scanners,
                                            int *count);
AUTOTALLIX_API int autotallix_choose_scanner(autotallix_t *object, const char *device, const char *source);

/* The component's settings ("AutoTallix"/"Defaults"; names compare without regard to case).
 * A get sets *value to the stored text, valid until the next get on the object, or to NULL when
 * the setting is not stored. A set refuses a value the component could not use ("DPI" 7 fails
 * with 9, "PixelType" "grey" with 13...) and then stores nothing. */
AUTOTALLIX_API int autotallix_get_setting(autotallix_t *object, const char *key, const char **value);
AUTOTALLIX_API int autotallix_set_setting(autotallix_t *object, const char *key, const char *value);

#ifdef __cplusplus
}
#endif

#endif /* AUTOTALLIX_AUTOTALLIX_H */
