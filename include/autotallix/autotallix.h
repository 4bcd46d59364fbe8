/* AutoTallix: the C interface for hosts in C, or in Python through ctypes.
 *
 *   autotallix_t *scanner = autotallix_create();
 *   int16_t status;
 *   if (autotallix_fnTallixCmd(scanner, "/srv/scans", "Invoice-0042", &status) == 0)
 *     printf("status %d, PDF %s\n", status, autotallix_last_pdf(scanner));
 *   else
 *     fprintf(stderr, "error: %s\n", autotallix_last_error(scanner));
 *   autotallix_release(scanner);
 *
 * A method returns 0 when the call completed (then *status holds the job status: 0 success,
 * 1 failure); otherwise the error's number, and autotallix_last_error() gives its description.
 * Text returned stays valid until the next call on the same object; a set copies its argument.
 * A NULL text argument is Null and fails the call with error 94.
 */
#ifndef AUTOTALLIX_AUTOTALLIX_H
#define AUTOTALLIX_AUTOTALLIX_H

#include <stdint.h>

#if defined(__GNUC__)
#define AUTOTALLIX_API __attribute__((visibility("default")))
#else
#define AUTOTALLIX_API
#endif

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

/* Properties. A set returns 0, or an error number when the object is NULL. */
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

/* Methods. */
AUTOTALLIX_API int autotallix_fnTallixCmd(autotallix_t *object, const char *strPath, const char *strFileName,
                                          int16_t *status);
AUTOTALLIX_API int autotallix_fnTallixSetup(autotallix_t *object, int16_t *status);
/* Description of the last failed call on the object, or "". */
AUTOTALLIX_API const char *autotallix_last_error(autotallix_t *object);
/* The PDF this object's last job produced, or "". */
AUTOTALLIX_API const char *autotallix_last_pdf(autotallix_t *object);

#ifdef __cplusplus
}
#endif

#endif /* AUTOTALLIX_AUTOTALLIX_H */
