/* How the two libraries mark what they export: VEX_EXPORT for the system's
 * entry points, KIV_EXPORT for the service library's. On ELF the mark gives
 * default visibility (the code is compiled with hidden visibility, and the
 * version script exports.map beside each library lists the names that
 * leave it). On Windows the mark is empty: the .def file beside each library
 * is its export list, so both platforms list the names in one place each.
 * VEX_CALL is the calling convention of the entry points: cdecl, the
 * compiler's default. */
#ifndef VEX_EXPORT_H
#define VEX_EXPORT_H

#if defined(_WIN32)
#define VEX_EXPORT
#define KIV_EXPORT
#elif defined(__GNUC__)
#define VEX_EXPORT __attribute__((visibility("default")))
#define KIV_EXPORT __attribute__((visibility("default")))
#else
#define VEX_EXPORT
#define KIV_EXPORT
#endif

#define VEX_CALL

#endif /* VEX_EXPORT_H */
