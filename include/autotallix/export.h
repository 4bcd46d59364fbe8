/* AutoTallix: the mark of what the library exports.
 *
 * The library is built with hidden visibility: only the C interface and the public C++ classes,
 * marked AUTOTALLIX_API, are part of its ABI. */
#ifndef AUTOTALLIX_EXPORT_H
#define AUTOTALLIX_EXPORT_H

#if defined(__GNUC__)
#define AUTOTALLIX_API __attribute__((visibility("default")))
/* A member of an exported class that is not part of the ABI. */
#define AUTOTALLIX_INTERNAL __attribute__((visibility("hidden")))
#else
#define AUTOTALLIX_API
#define AUTOTALLIX_INTERNAL
#endif

#endif /* AUTOTALLIX_EXPORT_H */
