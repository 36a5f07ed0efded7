/* Export marker of libqo4c: the library is built with hidden visibility, and only the
 * functions marked QO_API are part of its interface. */
#ifndef QO_EXPORT_H
#define QO_EXPORT_H

#if defined(__GNUC__)
#define QO_API __attribute__((visibility("default")))
#else
#define QO_API
#endif

#endif /* QO_EXPORT_H */
